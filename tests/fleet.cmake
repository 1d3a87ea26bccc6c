# The fleet playbook over a simulated fleet (fleet/simulated-fleet) with Ansible, then its page
# in headless Chromium; its role's variables and ansible-lint. Without ansible-playbook,
# ansible-lint or chromium these tests report themselves skipped; with PREREQ_REQUIRE_FLEET=1
# in the environment, as in CI, that is an error instead.
find_program(PREREQ_ANSIBLE_PLAYBOOK ansible-playbook)
find_program(PREREQ_ANSIBLE_LINT ansible-lint)
find_program(PREREQ_CHROMIUM chromium)

set(missing "")
if(NOT PREREQ_ANSIBLE_PLAYBOOK)
  list(APPEND missing ansible-playbook)
endif()
if(NOT PREREQ_ANSIBLE_LINT)
  list(APPEND missing ansible-lint)
endif()
if(NOT PREREQ_CHROMIUM)
  list(APPEND missing chromium)
endif()
if(missing AND "$ENV{PREREQ_REQUIRE_FLEET}" STREQUAL "1")
  list(JOIN missing " and " what)
  message(FATAL_ERROR "PREREQ_REQUIRE_FLEET=1, but ${what} not found")
endif()

# The fleet report itself, from hand-made reports: needs only Python and Jinja2. Its main run,
# hosts with markup compared with an earlier run, is kept for its page in Chromium
# (fleet-report-page).
set(fleet_report_run ${CMAKE_BINARY_DIR}/fleet-report-run)
add_test(NAME fleet-report
  COMMAND Python3::Interpreter ${CMAKE_CURRENT_SOURCE_DIR}/check_fleet_report.py
          ${fleet_report_run})
set_tests_properties(fleet-report PROPERTIES FIXTURES_SETUP fleet_report_run)

# The remedy commands the page shows, as the controller makes them, against the checker's own
# on every scenario: Python and the Linux build.
add_test(NAME fleet-commands
  COMMAND Python3::Interpreter ${CMAKE_CURRENT_SOURCE_DIR}/check_fleet_commands.py
          $<TARGET_FILE:prereq>)

# What one host, or a damaged fleet.db, may cost every later run: Python and Jinja2.
add_test(NAME fleet-limits
  COMMAND Python3::Interpreter ${CMAKE_CURRENT_SOURCE_DIR}/check_fleet_limits.py)

# The history database and the page made from it: Python and Jinja2.
add_test(NAME fleet-history
  COMMAND Python3::Interpreter ${CMAKE_CURRENT_SOURCE_DIR}/check_fleet_history.py)

# The categories and outcomes the fleet takes from the checker's schema: Python alone.
add_test(NAME fleet-model
  COMMAND Python3::Interpreter ${CMAKE_CURRENT_SOURCE_DIR}/check_fleet_model.py)

# report.py keeping runs in the history: their time, runs kept late, imports, retirement.
add_test(NAME fleet-runs
  COMMAND Python3::Interpreter ${CMAKE_CURRENT_SOURCE_DIR}/check_fleet_runs.py)

# The playbook's tests, each a part of check_fleet.py in a scratch folder of its own, side by
# side: "fleet" is the simulated fleet's run, whose page fleet-page opens. They are labelled
# playbook (the sanitizer build of .ci/run leaves them out: they test the playbook, not the
# checker). COST: the longest start first.
set(fleet_run ${CMAKE_BINARY_DIR}/fleet-run)
set(fleet_parts later-runs hostile windows unchecked check-mode profiles)
set(fleet_tests fleet)
foreach(part ${fleet_parts})
  list(APPEND fleet_tests fleet-${part})
endforeach()
if(PREREQ_ANSIBLE_PLAYBOOK)
  add_test(NAME fleet
    COMMAND Python3::Interpreter ${CMAKE_CURRENT_SOURCE_DIR}/check_fleet.py
            $<TARGET_FILE:prereq> ${fleet_run} run)
  set_tests_properties(fleet PROPERTIES FIXTURES_SETUP fleet_run)
  foreach(part ${fleet_parts})
    add_test(NAME fleet-${part}
      COMMAND Python3::Interpreter ${CMAKE_CURRENT_SOURCE_DIR}/check_fleet.py
              $<TARGET_FILE:prereq> ${CMAKE_BINARY_DIR}/fleet-${part} ${part})
  endforeach()
  set_tests_properties(fleet-later-runs PROPERTIES FIXTURES_SETUP fleet_later_runs)
  set_tests_properties(fleet-profiles PROPERTIES FIXTURES_SETUP fleet_profiles)
  # The Windows builds made here: their zips are the defaults of the role's Windows hosts.
  set(windows_builds "")
  foreach(architecture x86 x64)
    if(TARGET prereq_windows_${architecture})
      list(APPEND windows_builds ${architecture})
    endif()
  endforeach()
  add_test(NAME fleet-role
    COMMAND Python3::Interpreter ${CMAKE_CURRENT_SOURCE_DIR}/check_fleet_role.py
            ${CMAKE_BINARY_DIR} ${windows_builds})
else()
  message(STATUS "Skipping the fleet tests: ansible-playbook not found")
  foreach(test ${fleet_tests})
    add_test(NAME ${test} COMMAND ${CMAKE_COMMAND} -E echo "skipped: ansible-playbook not found")
  endforeach()
  add_test(NAME fleet-role COMMAND ${CMAKE_COMMAND} -E echo "skipped: ansible-playbook not found")
endif()

if(PREREQ_ANSIBLE_LINT)
  add_test(NAME fleet-lint
    COMMAND Python3::Interpreter ${CMAKE_CURRENT_SOURCE_DIR}/check_fleet_lint.py
            ${PREREQ_ANSIBLE_LINT})
else()
  message(STATUS "Skipping the fleet lint: ansible-lint not found")
  add_test(NAME fleet-lint COMMAND ${CMAKE_COMMAND} -E echo "skipped: ansible-lint not found")
endif()

if(PREREQ_ANSIBLE_PLAYBOOK AND PREREQ_CHROMIUM)
  add_test(NAME fleet-page
    COMMAND Python3::Interpreter ${CMAKE_CURRENT_SOURCE_DIR}/check_fleet_page.py
            ${PREREQ_CHROMIUM} ${fleet_run}/run ${CMAKE_BINARY_DIR}/fleet-page.png)
  set_tests_properties(fleet-page PROPERTIES FIXTURES_REQUIRED fleet_run)
else()
  list(JOIN missing " and " what)
  message(STATUS "Skipping the fleet page test: ${what} not found")
  add_test(NAME fleet-page COMMAND ${CMAKE_COMMAND} -E echo "skipped: ${what} not found")
endif()
if(PREREQ_CHROMIUM)
  add_test(NAME fleet-report-page
    COMMAND Python3::Interpreter ${CMAKE_CURRENT_SOURCE_DIR}/check_fleet_page.py
            ${PREREQ_CHROMIUM} ${fleet_report_run}/run ${CMAKE_BINARY_DIR}/fleet-report-page.png)
  set_tests_properties(fleet-report-page PROPERTIES FIXTURES_REQUIRED fleet_report_run)
else()
  add_test(NAME fleet-report-page COMMAND ${CMAKE_COMMAND} -E echo "skipped: chromium not found")
endif()
# Every page of the fleet report of those runs, as a person with a screen reader, a keyboard
# or a finger meets it: axe-core in Chromium and html-validate, as pinned in web/package.json
# and installed by `npm ci --prefix tests/web`.
find_program(PREREQ_NODE node)
set(web_missing "")
if(NOT PREREQ_NODE)
  list(APPEND web_missing node)
endif()
if(NOT PREREQ_CHROMIUM)
  list(APPEND web_missing chromium)
endif()
foreach(package axe-core html-validate playwright-core)
  if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/web/node_modules/${package}/package.json)
    list(APPEND web_missing "${package} (npm ci --prefix tests/web)")
  endif()
endforeach()
if(NOT web_missing)
  add_test(NAME fleet-page-access
    COMMAND ${PREREQ_NODE} ${CMAKE_CURRENT_SOURCE_DIR}/check_fleet_access.mjs ${PREREQ_CHROMIUM}
            ${fleet_report_run}/run ${fleet_run}/run
            ${CMAKE_BINARY_DIR}/fleet-later-runs/run-check-tag
            ${CMAKE_BINARY_DIR}/fleet-profiles/second)
  set_tests_properties(fleet-page-access PROPERTIES
    FIXTURES_REQUIRED "fleet_report_run;fleet_run;fleet_later_runs;fleet_profiles")
elseif("$ENV{PREREQ_REQUIRE_FLEET}" STREQUAL "1")
  list(JOIN web_missing " and " what)
  message(FATAL_ERROR "PREREQ_REQUIRE_FLEET=1, but ${what} not found")
else()
  list(JOIN web_missing " and " what)
  message(STATUS "Skipping the fleet pages' accessibility test: ${what} not found")
  add_test(NAME fleet-page-access COMMAND ${CMAKE_COMMAND} -E echo "skipped: ${what} not found")
endif()
set_tests_properties(${fleet_tests} fleet-page fleet-page-access PROPERTIES LABELS playbook)
set_tests_properties(${fleet_tests} PROPERTIES TIMEOUT 900)
# Seconds each took on two idle cores, so that on a first run, with no times of its own yet,
# ctest starts the longest first (fleet-page waits for fleet).
set(fleet_costs fleet 70 fleet-later-runs 150 fleet-hostile 60 fleet-windows 50
    fleet-check-mode 40 fleet-unchecked 30 fleet-profiles 60)
while(fleet_costs)
  list(POP_FRONT fleet_costs test cost)
  set_tests_properties(${test} PROPERTIES COST ${cost})
endwhile()
set_tests_properties(${fleet_tests} fleet-page fleet-page-access fleet-report fleet-report-page
  fleet-role fleet-lint
  fleet-history fleet-runs fleet-limits PROPERTIES
  SKIP_REGULAR_EXPRESSION "^skipped: ")
