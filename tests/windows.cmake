# The Windows builds, 64-bit (x64) and 32-bit (x86): prereq.exe and prereq-collect.exe
# cross-compiled with mingw-w64 (cmake/mingw-w64.cmake), with their zip, checked as files and
# run on every scenario under Wine: the checker's report, and the collector's bundle replayed
# by the Linux build (run_scenarios.py --collector). Without a cross compiler or Wine these
# tests report themselves skipped; with PREREQ_REQUIRE_WINE=1 in the environment, as in CI,
# that is an error instead. The one exception: a machine whose kernel runs no 32-bit program
# cannot run the 32-bit build under Wine at all, and says so. With PREREQ_WINDOWS=OFF neither
# the builds nor their tests exist.
if(NOT PREREQ_WINDOWS)
  message(STATUS "Leaving out the Windows builds and their tests under Wine: PREREQ_WINDOWS=OFF")
  return()
endif()
include(${PROJECT_SOURCE_DIR}/cmake/mingw-w64-targets.cmake)
find_program(PREREQ_WINE wine)
set(require "$ENV{PREREQ_REQUIRE_WINE}")
# Each Wine suite runs in this many tests, each a shard of the scenarios with a prefix and a
# server of its own, so that they run side by side (ctest -j).
set(PREREQ_WINE_SHARDS 4 CACHE STRING "Tests that each Wine scenario suite is split into")

# Recursive make shares the build's parallel jobs with the builds below; any other generator
# is driven with cmake --build, which gives it the machine's cores.
if(CMAKE_GENERATOR MATCHES "Make")
  set(sub_build "$(MAKE)")
  set(sub_build_walks "$(MAKE)" prereq_walks)
else()
  set(sub_build ${CMAKE_COMMAND} --build <BINARY_DIR> --parallel)
  set(sub_build_walks ${sub_build} --target prereq_walks)
endif()

function(skip_test test reason)
  add_test(NAME ${test} COMMAND ${CMAKE_COMMAND} -E echo "skipped: ${reason}")
  set_tests_properties(${test} PROPERTIES SKIP_REGULAR_EXPRESSION "^skipped: ")
endfunction()

function(windows_build architecture)
  set(target ${PREREQ_MINGW_TARGET_${architecture}})
  set(executable_test windows-executable-${architecture})
  set(scenarios_test scenarios-wine-${architecture})
  set(console_test console-wine-${architecture})
  find_program(PREREQ_MINGW_CXX_${architecture} ${target}-g++)
  set(missing "")
  if(NOT PREREQ_MINGW_CXX_${architecture})
    list(APPEND missing "${target}-g++")
  endif()
  if(NOT PREREQ_WINE)
    list(APPEND missing "wine")
  endif()
  if(missing)
    list(JOIN missing " and " what)
    if(require STREQUAL "1")
      message(FATAL_ERROR "PREREQ_REQUIRE_WINE=1, but ${what} not found")
    endif()
    message(STATUS "Skipping the ${architecture} Windows build and its tests under Wine: "
                   "${what} not found")
    skip_test(${executable_test} "${what} not found")
    skip_test(${scenarios_test} "${what} not found")
    skip_test(${console_test} "${what} not found")
    if(architecture STREQUAL "x64")
      skip_test(run-workstation-wine "${what} not found")
      skip_test(collect-wine "${what} not found")
      skip_test(kill-repair-wine "${what} not found")
      skip_test(fault-walks-wine "${what} not found")
      set(x64_missing "${what}" PARENT_SCOPE)
    endif()
    return()
  endif()

  set(windows_dir ${CMAKE_BINARY_DIR}/windows/${architecture})
  set(windows_exe ${windows_dir}/prereq.exe)
  set(windows_collector ${windows_dir}/prereq-collect.exe)
  set(windows_zip ${windows_dir}/prereq-${PROJECT_VERSION}-windows-${architecture}.zip)
  # Built with the rest, and again whenever the sources change; cpack makes the zip.
  ExternalProject_Add(prereq_windows_${architecture}
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${windows_dir}
    CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/mingw-w64.cmake
               -DPREREQ_WINDOWS_ARCH=${architecture}
               -DCMAKE_BUILD_TYPE=Release
               -DPREREQ_TESTS=OFF
    BUILD_COMMAND ${sub_build}
    INSTALL_COMMAND ${CMAKE_CPACK_COMMAND} --config <BINARY_DIR>/CPackConfig.cmake
    BUILD_ALWAYS ON
    BUILD_BYPRODUCTS ${windows_exe} ${windows_collector} ${windows_zip}
  )

  add_test(NAME ${executable_test}
    COMMAND Python3::Interpreter ${CMAKE_CURRENT_SOURCE_DIR}/check_windows_executable.py
            --architecture ${architecture} ${windows_exe} ${windows_zip})

  if(architecture STREQUAL "x86")
    # Wine runs a 32-bit Windows program as a 32-bit Linux process. .ci/run says in
    # PREREQ_NO_WINE32 why it could not install Wine's 32-bit half.
    execute_process(COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/runs_i386.py
                    RESULT_VARIABLE refused OUTPUT_VARIABLE reason
                    OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT refused AND NOT "$ENV{PREREQ_NO_WINE32}" STREQUAL "")
      set(refused 1)
      set(reason "$ENV{PREREQ_NO_WINE32}")
    endif()
    if(refused)
      if(require STREQUAL "1")
        message(WARNING "PREREQ_REQUIRE_WINE=1, but ${scenarios_test} cannot run on this "
                        "machine: ${reason}. Its 32-bit build is checked as a file only.")
      endif()
      skip_test(${scenarios_test} "this machine cannot run 32-bit programs: ${reason}")
      skip_test(${console_test} "this machine cannot run 32-bit programs: ${reason}")
      return()
    endif()
  endif()
  if(architecture STREQUAL "x64")
    add_test(NAME run-workstation-wine
      COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/check_run_workstation_wine.sh ${windows_exe})
    # The prefix's registry is the same after prereq-collect.exe; the scenario shards compare
    # each scenario's drive tree after it.
    add_test(NAME collect-wine
      COMMAND Python3::Interpreter ${CMAKE_CURRENT_SOURCE_DIR}/check_collect_wine.py
              --wine ${PREREQ_WINE} --wine-template ${wine_template} ${windows_collector}
              ${PROJECT_SOURCE_DIR}/examples/workstation)
    set_tests_properties(collect-wine PROPERTIES TIMEOUT 600 FIXTURES_REQUIRED wine_template)
    add_test(NAME kill-repair-wine
      COMMAND Python3::Interpreter ${CMAKE_CURRENT_SOURCE_DIR}/check_kill_repair.py
              --wine ${PREREQ_WINE} --wine-template ${wine_template} ${windows_exe})
    set_tests_properties(kill-repair-wine PROPERTIES TIMEOUT 600 FIXTURES_REQUIRED wine_template)
  endif()
  # scenarios-wine-x64-1 to -N: a shard's name, with its output, names a failed scenario.
  foreach(shard RANGE 1 ${PREREQ_WINE_SHARDS})
    add_test(NAME ${scenarios_test}-${shard}
      COMMAND Python3::Interpreter ${CMAKE_CURRENT_SOURCE_DIR}/run_scenarios.py
              --wine ${PREREQ_WINE} --wine-template ${wine_template}
              --shard ${shard}/${PREREQ_WINE_SHARDS} --program ${windows_exe}
              --collector ${windows_collector} --replay $<TARGET_FILE:prereq>
              ${CMAKE_CURRENT_SOURCE_DIR}/scenarios ${PROJECT_SOURCE_DIR}/examples/workstation)
    # COST: among the longest tests (about 50 s each on two idle cores), started first.
    set_tests_properties(${scenarios_test}-${shard} PROPERTIES TIMEOUT 900 COST 50
                         SKIP_REGULAR_EXPRESSION "^skipped: " FIXTURES_REQUIRED wine_template)
  endforeach()
  add_test(NAME ${console_test}
    COMMAND Python3::Interpreter ${CMAKE_CURRENT_SOURCE_DIR}/check_console_wine.py
            --wine ${PREREQ_WINE} --wine-template ${wine_template} ${windows_exe})
  set_tests_properties(${console_test} PROPERTIES TIMEOUT 600 SKIP_REGULAR_EXPRESSION
                       "^skipped: " FIXTURES_REQUIRED wine_template)
endfunction()

include(ExternalProject)
# One prefix made by wineboot, copied by each test that runs the scenarios under Wine.
set(wine_template ${CMAKE_BINARY_DIR}/wine-template)
foreach(architecture IN LISTS PREREQ_WINDOWS_ARCHITECTURES)
  windows_build(${architecture})
endforeach()
if(PREREQ_WINE)
  add_test(NAME wine-template
    COMMAND Python3::Interpreter ${CMAKE_CURRENT_SOURCE_DIR}/wine_runner.py make-template
            --wine ${PREREQ_WINE} ${wine_template})
  add_test(NAME wine-template-removed COMMAND ${CMAKE_COMMAND} -E rm -rf ${wine_template})
  set_tests_properties(wine-template PROPERTIES FIXTURES_SETUP wine_template TIMEOUT 600)
  set_tests_properties(wine-template-removed PROPERTIES FIXTURES_CLEANUP wine_template)
  # Every remedy command of docs/checks.json run under Wine's cmd; it needs Wine alone.
  add_test(NAME remedies-wine
    COMMAND Python3::Interpreter ${CMAKE_CURRENT_SOURCE_DIR}/check_remedies_wine.py
            --wine ${PREREQ_WINE} --wine-template ${wine_template}
            ${PROJECT_SOURCE_DIR}/docs/checks.json)
  set_tests_properties(remedies-wine PROPERTIES TIMEOUT 600 FIXTURES_REQUIRED wine_template)
else()
  skip_test(remedies-wine "wine not found")
endif()

# The fault walks (unit/fault_walk_test.cpp) on the Win32 backend, built for Windows with
# GoogleTest from its sources and run under Wine in a prefix of their own.
if(x64_missing)
  return()
endif()
find_program(PREREQ_MINGW_POSIX_CXX x86_64-w64-mingw32-g++-posix)
find_path(PREREQ_GOOGLETEST_SOURCE CMakeLists.txt PATHS /usr/src/googletest NO_DEFAULT_PATH)
set(missing "")
if(NOT PREREQ_MINGW_POSIX_CXX)
  list(APPEND missing "x86_64-w64-mingw32-g++-posix")
endif()
if(NOT PREREQ_GOOGLETEST_SOURCE)
  list(APPEND missing "the GoogleTest sources (/usr/src/googletest)")
endif()
if(missing)
  list(JOIN missing " and " what)
  if("$ENV{PREREQ_REQUIRE_WINE}" STREQUAL "1")
    message(FATAL_ERROR "PREREQ_REQUIRE_WINE=1, but ${what} not found")
  endif()
  message(STATUS "Skipping the fault walks under Wine: ${what} not found")
  add_test(NAME fault-walks-wine COMMAND ${CMAKE_COMMAND} -E echo "skipped: ${what} not found")
  set_tests_properties(fault-walks-wine PROPERTIES SKIP_REGULAR_EXPRESSION "^skipped: ")
  return()
endif()

set(walks_dir ${CMAKE_BINARY_DIR}/windows-walks)
set(walks_exe ${walks_dir}/prereq_walks.exe)
ExternalProject_Add(prereq_walks_windows
  SOURCE_DIR ${PROJECT_SOURCE_DIR}
  BINARY_DIR ${walks_dir}
  CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${CMAKE_CURRENT_SOURCE_DIR}/wine-walks/mingw-w64-posix.cmake
             -DCMAKE_BUILD_TYPE=Release
             -DPREREQ_TESTS=OFF
             -DPREREQ_GOOGLETEST_SOURCE=${PREREQ_GOOGLETEST_SOURCE}
  BUILD_COMMAND ${sub_build_walks}
  INSTALL_COMMAND ""
  BUILD_ALWAYS ON
  BUILD_BYPRODUCTS ${walks_exe}
)
add_test(NAME fault-walks-wine
  COMMAND Python3::Interpreter ${CMAKE_CURRENT_SOURCE_DIR}/run_wine_walks.py
          --wine ${PREREQ_WINE} --wine-template ${wine_template} ${walks_exe})
set_tests_properties(fault-walks-wine PROPERTIES TIMEOUT 1800 FIXTURES_REQUIRED wine_template)
