#!/usr/bin/env python3
"""The fleet playbook over the simulated fleet of fleet/simulated-fleet, with the Linux build.

    check_fleet.py PREREQ FOLDER PART

One PART of the fleet's tests, each in a scratch FOLDER of its own, so that ctest runs them
side by side:

  run          checks the playbook's syntax and each task's arguments against its module's
               documentation, runs the playbook into FOLDER, then checks fleet.csv row by row
               against each host's own JSON report and against what each simulated
               workstation must give, that the host whose export is malformed and the one that
               cannot be reached are listed with their reasons, that prereq_fix repaired its
               host's drive tree and only that one (the only task that reports changed), and
               that fleet.html needs nothing beyond itself; then a run into FOLDER's run again
               (refused). The page test reads FOLDER/run.
  later-runs   a first run into FOLDER, then two more full runs (the first of them
               fleet/simulated-fleet again on FOLDER, which keeps the earlier run and the
               workstations as they are), one with --limit, and --tags check and --tags report
               beside them (each kept in FOLDER/fleet.db, the page of the fleet from it).
  check-mode   a run with --check.
  profiles     runs over hosts with profiles and waivers, and prereq_fail_when.
  hostile      a run over hostile hosts.
  unchecked    runs in which no host is checked (FOLDER-empty and others).
  windows      the Windows hosts' tasks with stand-ins for their modules, prereq_collect too.

Each run's Ansible output is in a .log beside FOLDER. Prints "skipped: ..." when the checker
writes no JSON report.
"""
import csv
import filecmp
import html.parser
import importlib.machinery
import importlib.util
import json
import os
import re
import shlex
import shutil
import sqlite3
import subprocess
import sys
import time
import zipfile
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
SCENARIOS = ROOT / "tests" / "scenarios"
ROLE = ROOT / "fleet" / "roles" / "prereq"
CATEGORIES = ["qixRuntime", "qixDevelopment", "lumCommunication", "sovCommunication",
              "appcCommunication"]
HEADER = ["host", "reached", "qix_runtime", "qix_development", "lum_communication",
          "sov_communication", "appc_communication", "fixable", "exit_status", "ready", "reason"]

# What each simulated workstation gives: reached, the five counts, exit status, ready. The
# counts of ws05 and ws06 are those of their scenarios' expected reports.
EXPECTED = {
    "ws01": ("yes", (0, 0, 0, 0, 0), 0, "yes"),
    "ws02": ("yes", (0, 0, 0, 0, 0), 0, "yes"),
    "ws03": ("yes", (0, 0, 0, 1, 0), 0, "yes"),  # a communication problem does not count
    "ws04": ("yes", (1, 0, 0, 0, 0), 1, "no"),
    "ws05": ("yes", (1, 3, 1, 0, 1), 4, "no"),
    "ws06": ("yes", (3, 2, 0, 1, 1), 5, "no"),  # repaired: no LUM problem left
    "ws07": ("yes", None, 255, "no"),
    "ws08": ("no", None, None, "no"),
}


def fail(message):
    sys.exit(f"FAIL: {message}")


def writes_json(prereq):
    sample = SCENARIOS / "sound-workstation"
    done = subprocess.run([prereq, "-b", "-j"], stdout=subprocess.PIPE,
                          env={"PREREQ_REGISTRY": str(sample / "registry.reg"),
                               "PREREQ_DRIVES": str(sample / "drives")})
    try:
        return isinstance(json.loads(done.stdout), dict)
    except ValueError:
        return False


def check_rows(run, rows):
    if sorted(rows) != sorted(EXPECTED):
        fail(f"fleet.csv lists {sorted(rows)}, the inventory {sorted(EXPECTED)}")
    for host, (reached, counts, status, ready) in EXPECTED.items():
        row = rows[host]
        got = (row["reached"], row["exit_status"], row["ready"])
        if got != (reached, "" if status is None else str(status), ready):
            fail(f"{host}: reached, exit status, ready are {got}")
        report = run / "reports" / f"{host}.json"
        if counts is None:
            if report.exists():
                fail(f"{host}: a report was fetched from a run that gave none")
            if not row["reason"] or any(row[column] for column in HEADER[2:8]):
                fail(f"{host}: no reason, or counts without a report: {row}")
            continue
        summary = json.loads(report.read_bytes())["summary"]
        in_report = [summary[key] for key in CATEGORIES] + [summary["fixable"],
                                                            summary["exitStatus"]]
        in_row = [int(row[column]) for column in HEADER[2:9]]
        if in_row != in_report:
            fail(f"{host}: fleet.csv has {in_row}, its report {in_report}")
        if tuple(in_row[:5]) != counts or row["reason"]:
            fail(f"{host}: counts {in_row[:5]}, expected {counts}; reason {row['reason']!r}")


def check_reasons(rows, prereq):
    # The malformed export: the line the checker itself writes on standard error.
    export = ROOT / "tests" / "scenarios" / "malformed-registry" / "registry.reg"
    own = subprocess.run([prereq, "-b"], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                         text=True, env={"PREREQ_REGISTRY": str(export)}).stderr.strip()
    own = own.split(str(export))[-1]
    if not own or own not in rows["ws07"]["reason"]:
        fail(f"ws07: reason {rows['ws07']['reason']!r}, the checker says {own!r}")
    # Ansible's message for the port where nothing listens: SSH's own, or, when SSH has
    # already given up before Ansible writes to it (as on a busy machine), Ansible's.
    said = ("connect to host 127.0.0.1", 'Data could not be sent to remote host "127.0.0.1"')
    if not any(words in rows["ws08"]["reason"] for words in said):
        fail(f"ws08: reason {rows['ws08']['reason']!r}")


def check_fix(folder, run):
    # ws06 ran with -f: its drive tree is repaired as the scenario's; ws05 has repairable
    # problems but no prereq_fix: its tree is as the fixture's.
    for host, scenario, tree, fixed in (("ws06", "clientconfig-fix-both-repairs",
                                         "expected.drives", True),
                                        ("ws05", "ide-features-missing", "drives", False)):
        report = json.loads((run / "reports" / f"{host}.json").read_bytes())
        repaired = [check["id"] for section in report["sections"] for check in section["checks"]
                    if check["outcome"] == "repaired"]
        if report["options"]["fixProblems"] != fixed or bool(repaired) != fixed:
            fail(f"{host}: fixProblems {report['options']['fixProblems']}, repaired {repaired}")
        differences = filecmp.dircmp(SCENARIOS / scenario / tree, folder / "hosts" / host /
                                     "drives")
        if not same_trees(differences):
            fail(f"{host}: the drive tree is not as {scenario}/{tree}")


def same_trees(differences):
    if differences.left_only or differences.right_only or differences.funny_files:
        return False
    _, mismatch, errors = filecmp.cmpfiles(differences.left, differences.right,
                                           differences.common_files, shallow=False)
    return not mismatch and not errors and all(
        same_trees(sub) for sub in differences.subdirs.values())


class Links(html.parser.HTMLParser):
    """What a page loads or points to outside itself; a link to a page or table of the same
    run, beside it, only where that file is there."""

    def __init__(self, run):
        super().__init__()
        self.outside, self.run = [], run

    def handle_starttag(self, tag, attrs):
        for name, value in attrs:
            value = value or ""
            beside = tag == "a" and name == "href" and re.fullmatch(
                r"fleet[a-z0-9.-]*\.(html|csv)(#p[0-9]+)?|changes\.csv", value) and (
                self.run / value.split("#")[0]).is_file()
            if name in ("src", "href", "action") and not value.startswith("#") and not beside:
                self.outside.append(f"<{tag} {name}={value}>")
        if tag in ("script", "link", "iframe", "object", "embed"):
            self.outside.append(f"<{tag}>")


def check_page(run):
    page = (run / "fleet.html").read_text(encoding="utf-8")
    links = Links(run)
    links.feed(page)
    if links.outside or "url(" in page or "@import" in page:
        fail(f"fleet.html refers to other files: {links.outside}")


def tasks(entries):
    for task in entries or []:
        yield task
        for part in ("block", "rescue", "always"):
            yield from tasks(task.get(part, []))


def check_arguments():
    """Each task's arguments against its module's documentation (ansible-doc): the Windows
    tasks cannot run here, so this and --syntax-check are all that tries them."""
    import yaml  # Ansible's own dependency

    calls = [(name, value or {}, task.get("args", {}))
             for path in sorted((ROLE / "tasks").glob("*.yml"))
             for task in tasks(yaml.safe_load(path.read_text()))
             for name, value in task.items() if "." in name]
    done = subprocess.run(["ansible-doc", "-j"] + sorted({name for name, _, _ in calls}),
                          stdout=subprocess.PIPE, text=True)
    documented = {name: entry["doc"]["options"] for name, entry in json.loads(done.stdout).items()}
    for name, value, extra in calls:
        if "key_value" in documented[name]:  # set_fact: any names
            continue
        arguments = dict(value if isinstance(value, dict) else {"_raw_params": value}, **extra)
        for argument, given in arguments.items():
            option = documented[name].get(argument)
            if option is None and argument not in ("_raw_params", "apply"):
                fail(f"{name} has no argument {argument}")
            choices = (option or {}).get("choices")
            if choices and "{{" not in str(given) and given not in choices:
                fail(f"{name}: {argument} is {given!r}, not one of {choices}")


def simulator():
    """fleet/simulated-fleet as a module: its hosts and its way of running the playbook."""
    path = ROOT / "fleet" / "simulated-fleet"
    loader = importlib.machinery.SourceFileLoader("simulated_fleet", str(path))
    module = importlib.util.module_from_spec(importlib.util.spec_from_loader(loader.name, loader))
    loader.exec_module(module)
    return module


def read_table(run):
    with open(run / "fleet.csv", newline="", encoding="utf-8") as table:
        lines = list(csv.reader(table))
    if lines[0] != HEADER:
        fail(f"{run.name}/fleet.csv header {lines[0]}")
    rows = {line[0]: dict(zip(HEADER, line)) for line in lines[1:]}
    if len(rows) != len(lines) - 1:
        fail(f"a host has more than one row in {run.name}/fleet.csv")
    return rows


def task_results(output):
    """(task, host, result) of each task in the output of Ansible's json callback."""
    document = json.loads(output[output.index("{"):])
    return [(task["task"]["name"], host, result) for play in document["plays"]
            for task in play["tasks"] for host, result in task["hosts"].items()]


def changed_tasks(output):
    return sorted((task, host) for task, host, result in task_results(output)
                  if result.get("changed"))


def run_simulated(fleet, folder, prereq, hosts, options=(), **kwargs):
    """Makes `hosts` (name, scenario, changes, variables; ws08 the unreachable Windows host)
    in a new `folder` and runs the playbook there with the json callback."""
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir(parents=True)
    made = {name: fleet.make_host(folder, name, *rest) for name, *rest in hosts}
    with fleet.closed_port() as probe:
        done = fleet.run_playbook(folder, made,
                                  {fleet.UNREACHABLE: fleet.unreachable_windows_host(probe)},
                                  prereq, list(options), ANSIBLE_STDOUT_CALLBACK="json", **kwargs)
    (folder.parent / f"{folder.name}.log").write_text(done.stdout + done.stderr)
    return done


def check_changed_only_by_repair(output):
    # Of all tasks, only ws06's run with -f changed anything: it repaired its drive tree.
    changed = changed_tasks(output)
    if changed != [("prereq : Run prereq -b -j", "ws06")]:
        fail(f"tasks that report changed: {changed}")


def check_detect_only(fleet, prereq, folder):
    """--check: the checker runs without -f even where prereq_fix is set, the reports are
    collected and the fleet report written, nothing is changed."""
    done = run_simulated(fleet, folder, prereq, fleet.HOSTS, ["--check"])
    if done.returncode != 0:
        fail(f"--check: the playbook ended with status {done.returncode}: see {folder.name}.log")
    rows = read_table(folder / "run")
    if sorted(rows) != sorted(EXPECTED):
        fail(f"--check: fleet.csv lists {sorted(rows)}")
    report = json.loads((folder / "run" / "reports" / "ws06.json").read_bytes())
    if report["options"]["fixProblems"] or rows["ws06"]["ready"] != "no":
        fail("--check: ws06 ran with -f")
    if not same_trees(filecmp.dircmp(SCENARIOS / "clientconfig-fix-both-repairs" / "drives",
                                     folder / "hosts" / "ws06" / "drives")):
        fail("--check: ws06's drive tree was changed")
    if changed_tasks(done.stdout):
        fail(f"--check: tasks that report changed: {changed_tasks(done.stdout)}")


def check_limit_tags_history(fleet, folder, prereq):
    """Three full runs and one --limit run beside each other: the limited run's page lists
    every host once, its own hosts from this run and the others "not checked since" the third
    run, the changes since each host's previous check and a trend of four points, all from
    fleet.db beside the runs. --tags check runs without the fleet report, --tags report writes
    just that, comparing its host with the newest run that checked it. With a copy of fleet/
    whose report.py notes its arguments, then writes the report with them."""
    copy = folder / "fleet-copy"
    shutil.rmtree(copy, ignore_errors=True)
    shutil.copytree(ROOT / "fleet", copy)
    (copy / "report.py").write_text(
        "import json, subprocess, sys\n"
        f"open(sys.argv[1] + '/arguments.json', 'w').write(json.dumps(sys.argv[1:]))\n"
        f"sys.exit(subprocess.run([sys.executable, {str(ROOT / 'fleet' / 'report.py')!r}] + "
        "sys.argv[1:]).returncode)\n")
    hosts = json.loads((folder / "inventory.json").read_text())["all"]["hosts"]

    def playbook(run, *options):
        done = fleet.run_playbook(folder, hosts, {}, prereq, list(options),
                                  playbook=copy / "playbook.yml", run=run,
                                  ANSIBLE_STDOUT_CALLBACK="json")
        with open(folder.parent / f"{folder.name}-more.log", "a") as log:
            log.write(done.stdout + done.stderr)
        if done.returncode != 0:
            fail(f"{' '.join(options)}: the playbook ended with status {done.returncode}")

    def registry(host, old, new):
        given = hosts[host]
        path = (Path(given["prereq_bundle"]) / "registry.reg" if "prereq_bundle" in given
                else Path(given["prereq_registry"]))
        path.write_bytes(path.read_bytes().replace(old.encode(), new.encode()))

    # ws04 is repaired on the workstation before the third run, ws02 broken after it.
    check_second_simulated_run(prereq, folder)
    registry("ws04", '"MicroVersion"="5"', '"MicroVersion"="6"')
    playbook(folder / "run-3")
    registry("ws02", '"MicroVersion"="6"', '"MicroVersion"="5"')
    limited, checked = folder / "run-limit", folder / "run-check-tag"
    playbook(limited, "--limit", "ws01,ws07")
    rows = read_table(limited)
    if sorted(rows) != ["ws01", "ws07"] or rows["ws01"]["ready"] != "yes":
        fail(f"--limit ws01,ws07: fleet.csv lists {rows}")
    if json.loads((limited / "arguments.json").read_text()) != [str(limited)]:
        fail(f"the fleet report was asked for with {(limited / 'arguments.json').read_text()}")
    db = sqlite3.connect(folder / "fleet.db")
    runs = db.execute("SELECT name, started FROM runs ORDER BY started").fetchall()
    if [name for name, _ in runs] != ["run", "run-2", "run-3", "run-limit"]:
        fail(f"fleet.db holds the runs {runs}")
    recorded = db.execute("SELECT host_limit, check_mode, inventory, user IS NOT NULL, source "
                          "FROM runs WHERE name = 'run-limit'").fetchall()
    if recorded != [("ws01,ws07", 0, len(hosts), 1, "ansible")]:
        fail(f"fleet.db records the limited run as {recorded}")
    page = (limited / "fleet.html").read_text(encoding="utf-8")
    listed = {}
    for line in page.split('<table class="hosts">')[1].splitlines()[1:]:
        cells = re.findall(r"<td[^>]*>(.*?)</td>", line)
        if cells:
            listed.setdefault(cells[0], []).append((cells[1], cells[10]))
    second, third = (f"not checked since {runs[number][1][:10]} {runs[number][1][11:16]} UTC"
                     if len(runs) > number else "" for number in (1, 2))
    expected = {host: [("not reached" if host == "ws08" else "run failed" if host == "ws07"
                        else "ready" if ready == "yes" else "not ready",
                        "in this run" if host in ("ws01", "ws07") else third)]
                for host, (_, _, _, ready) in EXPECTED.items()}
    # The Windows host is in the simulated fleet's runs only.
    expected["ws08"] = [("not reached", second)]
    expected["ws04"] = [("ready", third)]  # repaired before the third run
    if listed != expected:
        fail(f"the limited run's page lists\n  {listed}\nexpected\n  {expected}")
    ready = re.search(r"<title>ready: ([^<]*)</title>", page)
    if not ready or ready[1] != "3, 3, 4, 4":
        fail(f"the trend of ready hosts over four runs: {ready and ready[1]}")
    with open(limited / "changes.csv", newline="", encoding="utf-8") as table:
        if list(csv.DictReader(table)):
            fail("--limit: hosts changed since their previous check, or another host is gone")

    playbook(checked, "--limit", "ws02", "--tags", "check")
    if (checked / "fleet.csv").exists() or not (checked / "runs" / "ws02.json").is_file():
        fail("--tags check: no record, or a fleet report")
    playbook(checked, "--tags", "report")
    with open(checked / "changes.csv", newline="", encoding="utf-8") as table:
        changes = [(row["host"], row["change"], row["before"]) for row in csv.DictReader(table)]
    # ws02's baseline is the third run, the newest that checked it, not the limited run.
    if sorted(read_table(checked)) != ["ws02"] or changes != [
            ("ws02", "newly not ready", "ready")]:
        fail(f"--tags report: not the fleet report of the run against ws02's previous check: "
             f"{changes}")
    if db.execute("SELECT COUNT(*) FROM results r JOIN runs u ON u.id = r.run "
                  "WHERE u.name = 'run-check-tag'").fetchone() != (1,):
        fail("--tags report: the run is not in fleet.db")


def check_refused_folder(fleet, prereq, folder):
    """A run does not write into a folder that holds another run's files."""
    before = {path: path.stat().st_mtime_ns for path in (folder / "run").rglob("*")}
    done = fleet.run_playbook(folder, json.loads((folder / "inventory.json").read_text())[
        "all"]["hosts"], {}, prereq, [], ANSIBLE_STDOUT_CALLBACK="json")
    if done.returncode == 0 or "holds another run's files" not in done.stdout:
        fail(f"a second run into {folder / 'run'} was not refused: {done.stdout[-2000:]}")
    if {path: path.stat().st_mtime_ns for path in (folder / "run").rglob("*")} != before:
        fail("a refused run changed the earlier run's files")


# Hosts that attack the controller, or hang. Their host names are no file names.
TEMPLATE = "C:\\x;{{ lookup('pipe', 'id > %s') }}"
SHELL_NAME = "A=1;id>%s;B"
HOSTILE = [
    ("template", "sound-workstation", {"CLASSPATH": TEMPLATE}, {}),
    ("shell", "sound-workstation", {SHELL_NAME: "1"}, {}),
    ("escape", "sound-workstation", {}, {}),
    ("dot", "sound-workstation", {}, {}),
    ("hung", "sound-workstation", {}, {"prereq_timeout": 5}),
    ("mistyped", "sound-workstation", {}, {"prereq_timeout": "soon"}),
    # A report that says "repaired" outside its checks: no repair, nothing changed.
    ("noted", "sound-workstation", {}, {}),
    # Host names that Ansible would render as templates; a sibling of one of them.
    ("pipe-name", "sound-workstation", {}, {}),
    ("unclosed-name", "sound-workstation", {}, {}),
    ("rendered-name", "malformed-registry", {}, {}),
    ("ready01", "sound-workstation", {}, {}),
    # The workstation's environment reaches the checker's view of it and nothing else: not
    # the module's Python, not the checker's own settings.
    ("pythonpath", "sound-workstation", {"PYTHONPATH": "%h/drives"}, {}),
    ("redirected", "sound-workstation", {"registry": ('"MicroVersion"="6"', '"MicroVersion"="5"'),
                                         "PREREQ_REGISTRY": "%h/../ready01/registry.reg"}, {}),
    ("env-file", "ide-features-missing", {}, {}),
    # What the argument specs let through; a report larger than the fleet report reads.
    ("no-limit", "sound-workstation", {}, {}),
    ("list-drives", "sound-workstation", {}, {}),
    ("flood", "sound-workstation", {}, {}),
]
# Variables set over those that make_host gives.
OVERRIDES = {"no-limit": {"prereq_timeout": 0}, "list-drives": {"prereq_drives": [1, 2]},
             "env-file": {"prereq_environment": {}, "prereq_environment_file": "%h/env-file"}}
NAMES = {"escape": "../../../escape-host", "dot": ".json",
         "pipe-name": "ws{{ lookup('pipe', 'touch %s') }}", "unclosed-name": "LAB{{7",
         "rendered-name": "ready{{ '01' }}"}
TEMPLATE_NAMES = ["pipe-name", "unclosed-name", "rendered-name"]
# A Windows host over WinRM, which the controller cannot even try without pywinrm.
WINRM = "winrm-host"


HUNG = 15  # seconds that the program standing in for a hung checker sleeps


def check_hostile(fleet, prereq, folder):
    """Inventory text from workstations is data: a template in a value or a host name is not
    rendered, a host name that Ansible would render gets no task, a name that a command line
    would run is refused; a host name is never a path; the workstation's environment is no
    environment of ours; a host that hangs is timed out and its checker ended; a mistyped
    variable stops its host with Ansible's message (and the playbook's status for a failed
    host), one that the argument specs let through with the role's. Each of them is recorded,
    under a file name of its own, and only a repaired check makes a task changed."""
    sys.path.insert(0, str(ROOT / "fleet"))
    from hostfile import host_stem

    proof = folder / "proof"

    def filled(text, name):
        return text.replace("%s", str(proof)).replace("%h", str(folder / "hosts" / name))

    hosts = [(name, scenario, {filled(key, name): value if key == "registry" else
                               filled(value, name) for key, value in changes.items()}, variables)
             for name, scenario, changes, variables in HOSTILE]
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir(parents=True)
    names = {name: NAMES.get(name, name).replace("%s", str(proof)) for name, *_ in hosts}
    made = {}
    for name, *rest in hosts:
        made[names[name]] = fleet.make_host(folder, name, *rest)
        made[names[name]].update({key: filled(value, name) if isinstance(value, str) else value
                                  for key, value in OVERRIDES.get(name, {}).items()})
    # Python run with PYTHONPATH there would run this; the other file is read as an
    # environment file.
    (folder / "hosts" / "pythonpath" / "drives" / "sitecustomize.py").write_text(
        f"open({str(proof)!r}, 'w').close()\n")
    shutil.copy(SCENARIOS / "ide-features-missing" / "env", folder / "hosts" / "env-file" /
                "env-file")
    # The checker itself never waits on what a workstation holds, so on the host that must be
    # timed out a program that hangs stands in for it; on another one, a program adds a note
    # to the checker's report.
    program = folder / "prereq-or-hang"
    checker = shlex.quote(str(Path(prereq).resolve()))
    survived = folder / "hung-survived"
    program.write_text(f"#!/bin/sh\ncase \"$PREREQ_DRIVES\" in\n"
                       f"*/hosts/hung/*) sleep {HUNG}; touch {shlex.quote(str(survived))};;\n"
                       "*/hosts/flood/*) head -c 17000000 /dev/zero; exit 0;;\n"
                       f"*/hosts/noted/*) {checker} \"$@\" | {shutil.which('sed')} '1s/^{{/{{\"note\": "
                       "{\"outcome\": \"repaired\"}, /'; exit 0;;\n"
                       f"esac\nexec {checker} \"$@\"\n")
    program.chmod(0o755)
    # An earlier run beside this one that cannot be read: passed over, saying so.
    broken = folder / "broken-run"
    broken.mkdir()
    (broken / "run.json").write_text('{"started": "2000-01-01T00:00:00.000000Z"}')
    (broken / "reports").write_text("not a folder")
    began = time.monotonic()
    with fleet.closed_port() as probe:
        windows = {WINRM: dict(fleet.unreachable_windows_host(probe), ansible_connection="winrm")}
        done = fleet.run_playbook(folder, made, windows, program, [],
                                  ANSIBLE_STDOUT_CALLBACK="json")
    made[WINRM] = windows[WINRM]
    (folder.parent / f"{folder.name}.log").write_text(done.stdout + done.stderr)
    time.sleep(max(0, began + HUNG + 2 - time.monotonic()))
    if survived.exists():
        fail("the checker that timed out ran on")
    if done.returncode != 2 or "Validation of arguments failed" not in done.stdout:
        fail(f"hostile hosts: the playbook ended with status {done.returncode}, or the "
             "mistyped variable was not refused")
    if proof.exists() or list(folder.parent.glob("escape-host*")):
        fail("inventory text ran on the controller, or a record went outside the run's folder")
    # Each host is compared with its previous check in fleet.db: a folder beside the run is
    # never read, so one that cannot be read does not matter.
    if not (folder / "run" / "fleet.html").is_file():
        fail("an earlier run that cannot be read stopped the fleet report")
    if changed_tasks(done.stdout):
        fail(f"hostile hosts: tasks that report changed: {changed_tasks(done.stdout)}")
    run = folder / "run"
    rows = read_table(run)
    if sorted(rows) != sorted(made):
        fail(f"fleet.csv lists {sorted(rows)}, the inventory {sorted(made)}")
    # The inventory is counted without rendering the names that hold a template.
    if json.loads((run / "run.json").read_text()).get("inventory") != len(made):
        fail(f"the run records the inventory as {(run / 'run.json').read_text()}, "
             f"not {len(made)} hosts")
    for name, ready in (("ready01", "yes"), ("noted", "yes"), ("pythonpath", "yes"),
                        ("env-file", "no")):
        if rows[name]["ready"] != ready or rows[name]["reason"]:
            fail(f"{name}: ready {ready} expected: {rows[name]}")
    # The environment file's variables were the ones checked: its scenario's counts.
    expected = json.loads(subprocess.run(
        [prereq, "-b", "-j"], stdout=subprocess.PIPE, env={
            "PREREQ_BUNDLE": str(SCENARIOS / "ide-features-missing")}).stdout)["summary"]
    if int(rows["env-file"]["exit_status"]) != expected["exitStatus"]:
        fail(f"env-file: {rows['env-file']}, its bundle gives {expected}")
    records = {}
    for path in (run / "runs").iterdir():
        record = json.loads(path.read_bytes())
        if path.name != host_stem(record["host"]) + ".json":
            fail(f"{record['host']!r} recorded as {path.name}")
        records[record["host"]] = record
    if sorted(records) != sorted(made):
        fail(f"records of {sorted(records)}, hosts {sorted(made)}")
    for name in ("template", "../../../escape-host", ".json"):
        if records[name].get("exitStatus") in (None, 255) or not (
                run / "reports" / f"{host_stem(name)}.json").is_file():
            fail(f"{name!r} was not checked: {records[name]}")
    expected = {"shell": f"environment names that are not letters, digits and _: "
                         f"{json.dumps([SHELL_NAME % proof])}",
                "hung": "timed out after 5 s",
                "redirected": "environment names that are the checker's own (PREREQ_...)",
                "no-limit": "prereq_timeout must be from 1 to 86400 seconds, not 0",
                "list-drives": "prereq_drives must be text, not list",
                # Without pywinrm on the controller (with it: refused at the closed port).
                **({WINRM: "winrm or requests is not installed"}
                   if importlib.util.find_spec("winrm") is None else {}),
                "mistyped": "Validation of arguments failed: argument 'prereq_timeout'",
                **{names[name]: "not checked: the host name holds {{, {% or {#"
                   for name in TEMPLATE_NAMES}}
    for name, reason in expected.items():
        if reason not in records[name].get("reason", "") or "exitStatus" in records[name]:
            fail(f"{name}: record {records[name]}, expected the reason {reason!r}")
    if records[WINRM]["reached"] or not all(records[names[name]]["reached"] is False
                                            for name in TEMPLATE_NAMES):
        fail(f"hosts never contacted recorded as reached: {records[WINRM]}")
    if "larger than 16 MiB" not in records["flood"].get("stderr", "") or (
            run / "reports" / "flood.json").exists():
        fail(f"flood: {records['flood']}")


# Runs in which no host is checked: each still ends with the fleet report of its hosts. Name,
# the inventory's hosts, the playbook's status, and what each host's reason holds.
UNCHECKED = [
    ("empty", {}, 0, {}),
    ("refused-arguments", {"mistyped": {"prereq_timeout": "soon"},
                           "wrong-arch": {"prereq_windows_arch": "x32"}}, 2,
     {"mistyped": "Validation of arguments failed: argument 'prereq_timeout'",
      "wrong-arch": "Validation of arguments failed: value of prereq_windows_arch"}),
    ("template-names", {"ws{{ lookup('pipe', 'touch %s') }}": {}, "LAB{{7": {}}, 0,
     {"ws{{ lookup('pipe', 'touch %s') }}": "not checked: the host name holds",
      "LAB{{7": "not checked: the host name holds"}),
]


def check_nothing_checked(fleet, prereq, folder):
    """An empty inventory, every host refused by the argument specs, every host named so that
    Ansible cannot use the name: the fleet report is written all the same, each host listed
    once with its reason."""
    for name, hosts, status, reasons in UNCHECKED:
        scratch = folder.parent / f"{folder.name}-{name}"
        shutil.rmtree(scratch, ignore_errors=True)
        scratch.mkdir(parents=True)
        proof = scratch / "proof"
        given = {host.replace("%s", str(proof)): dict(variables, ansible_connection="local")
                 for host, variables in hosts.items()}
        done = fleet.run_playbook(scratch, given, {}, prereq, [], ANSIBLE_STDOUT_CALLBACK="json")
        (folder.parent / f"{scratch.name}.log").write_text(done.stdout + done.stderr)
        if done.returncode != status or proof.exists():
            fail(f"{name}: the playbook ended with status {done.returncode}, expected {status}, "
                 "or a host name ran on the controller")
        if not (scratch / "run" / "fleet.html").is_file():
            fail(f"{name}: no fleet report")
        rows = read_table(scratch / "run")
        got = {host: row["reason"] for host, row in rows.items()}
        if sorted(got) != sorted(given) or any(
                not got[host.replace("%s", str(proof))].startswith(reason)
                or rows[host.replace("%s", str(proof))]["ready"] != "no"
                for host, reason in reasons.items()):
            fail(f"{name}: fleet.csv gives {got}, expected {reasons}")


# Hosts with a profile or waivers, in one run on the day a waiver ends (late, UTC), by the
# controller's clock as the test gives it: name, scenario, variables. The runtime_only group
# needs the runtime alone; rt01's problems are all of other categories.
DAY = "2030-06-15"
WAIVED = {"check": "jdk.installed", "reason": "<b>JDK</b> comes with the image",
          "until": DAY, "ref": "CHG-7"}
PROFILED = [
    ("rt01", "base-level-20-one-package-missing", {}),
    ("rt02", "ide-features-missing", {"prereq_waivers": [WAIVED]}),
    ("stale", "sound-workstation", {"prereq_waivers": [dict(WAIVED, check="ide.installed")]}),
    ("no-reason", "sound-workstation", {"prereq_waivers": [{"check": "jdk.installed",
                                                            "until": DAY}]}),
    ("no-check", "sound-workstation", {"prereq_waivers": [dict(WAIVED, check="jdk.nothing")]}),
    ("no-day", "sound-workstation", {"prereq_waivers": [dict(WAIVED, until="2030-02-30")]}),
]
RUNTIME_ONLY = {"runtime_only": {"hosts": {"rt01": {}, "rt02": {}},
                                 "vars": {"prereq_requires": ["runtime"]}}}
# Each host's row: ready, requires, waived, waiver_expired, waiver_unused, what its reason
# holds.
PROFILED_ROWS = {
    "rt01": ("yes", "runtime", "", "", "", ""),
    "rt02": ("yes", "runtime", "jdk.installed", "", "", ""),
    "stale": ("yes", "runtime development", "", "", "ide.installed", ""),
    "no-reason": ("no", "runtime development", "", "", "",
                  "missing required arguments: reason found in prereq_waivers"),
    "no-check": ("no", "runtime development", "", "", "", "value of check must be one of"),
    "no-day": ("no", "runtime development", "", "", "",
               'prereq_waivers[1]: until must be a day, YYYY-MM-DD, not "2030-02-30"'),
    "ws08": ("no", "runtime development", "", "", "", ""),
}


def profiled_table(run):
    with open(run / "fleet.csv", newline="", encoding="utf-8") as table:
        return {row["host"]: row for row in csv.DictReader(table)}


def check_profiles(fleet, prereq, folder):
    """Profiles and waivers through the playbook: a runtime-only group ready with SDK
    problems, a waiver on its day and the day after (the controller's clock as the test gives
    it), an unused one, three refused (by the argument specs, and by the role); the page, the
    CSV and fleet.db agreeing; the page as of the older run showing the waiver of then; and the
    playbook's status under prereq_fail_when."""
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir(parents=True)
    made = {name: fleet.make_host(folder, name, scenario, {}, variables)
            for name, scenario, variables in PROFILED}

    def playbook(run, now, *options):
        with fleet.closed_port() as probe:
            windows = {fleet.UNREACHABLE: fleet.unreachable_windows_host(probe)}
            done = fleet.run_playbook(folder, made, windows, prereq, list(options),
                                      run=folder / run, groups=RUNTIME_ONLY,
                                      ANSIBLE_STDOUT_CALLBACK="json", PREREQ_FLEET_NOW=now)
        with open(folder.parent / f"{folder.name}.log", "a") as log:
            log.write(done.stdout + done.stderr)
        return done

    # The day the waiver ends, late: it holds. Refused hosts stop the run as before.
    done = playbook("first", f"{DAY}T23:59:00Z")
    if done.returncode != 2:
        fail(f"profiles: the playbook ended with status {done.returncode}, expected 2 (refused "
             f"hosts): see {folder.name}.log")
    rows = profiled_table(folder / "first")
    got = {name: (row["ready"], row["requires"], row["waived"], row["waiver_expired"],
                  row["waiver_unused"]) for name, row in rows.items()}
    for name, (*expected, reason) in PROFILED_ROWS.items():
        if name not in got or list(got[name]) != expected or reason not in rows[name]["reason"]:
            fail(f"profiles: {name}: {rows.get(name)}, expected {expected} and {reason!r}")
    page = (folder / "first" / "fleet.html").read_text(encoding="utf-8")
    db = sqlite3.connect(folder / "fleet.db")
    kept = {name: (requires, json.loads(waivers) if waivers else None) for name, requires, waivers
            in db.execute("SELECT h.name, r.requires, r.waivers FROM results r JOIN hosts h "
                          "ON h.id = r.host")}
    if kept["rt02"] != ("qix-runtime", [dict(WAIVED, status="waived")]) or \
            kept["stale"][1][0]["status"] != "unused" or kept["rt01"][0] != "qix-runtime":
        fail(f"profiles: fleet.db keeps {kept}")
    for words in ("requires QIX Runtime", "waived: ", "&lt;b&gt;JDK&lt;/b&gt; comes with the "
                  "image, CHG-7", "unused waiver: ", "ide.installed</code></a> until 2030-06-15"):
        if words not in page:
            fail(f"profiles: the page does not say {words!r}")
    # The day after, rt02 alone: its waiver expired, so it is not ready, and with
    # prereq_fail_when not-ready the run fails after its report, with one line.
    done = playbook("second", "2030-06-16T00:00:01Z", "--limit", "rt02",
                    "-e", "prereq_fail_when=not-ready")
    said = "prereq_fail_when not-ready: 1 of the run's 1 hosts not ready"
    if done.returncode != 2 or said not in done.stdout:
        fail(f"profiles: the run after the waiver's day ended with {done.returncode}, or did "
             f"not say {said!r}")
    second = profiled_table(folder / "second")["rt02"]
    if (second["ready"], second["waiver_expired"]) != ("no", "jdk.installed"):
        fail(f"profiles: the day after: {second}")
    changes = (folder / "second" / "changes.csv").read_text()
    if "rt02,waiver expired,ready,not ready" not in changes:
        fail(f"profiles: changes.csv says {changes}")
    if "waiver expired, counts again" not in (folder / "second" / "fleet.html").read_text():
        fail("profiles: the page does not say the waiver expired")
    # The first run's report again, later: its page shows the waiver as it held then, and the
    # run's status is as prereq_fail_when asks, after the report (the refused hosts left out:
    # Ansible refuses them in any run, which stops them at its end).
    for fail_when, status in (("never", 0), ("not-reached", 2)):
        (folder / "first" / "fleet.html").unlink()
        done = playbook("first", "2031-01-01T00:00:00Z", "--tags", "report", "--limit",
                        "all:!no-*", "-e", f"prereq_fail_when={fail_when}")
        page = (folder / "first" / "fleet.html").read_text(encoding="utf-8")
        said = "prereq_fail_when not-reached: 1 of the run's 7 hosts not reached"
        if done.returncode != status or (said in done.stdout) != (status != 0):
            fail(f"profiles: the report again with prereq_fail_when={fail_when} ended with "
                 f"{done.returncode}")
        if "waived: " not in page or "waiver expired" in page:
            fail("profiles: the page as of the first run does not show the waiver of then")
    return f"{len(PROFILED_ROWS)} hosts with profiles and waivers, two runs"


# Windows hosts run with prereq_collect, and what their collector does in place of collecting
# (sh in the host's folder): none stands for the real collector, run on the host's bundle.
# The hosts that hang have this prereq_timeout, long enough for their checker's own run on a
# busy machine.
HUNG_COLLECT = 20
HUNG_HOSTS = ["win-hung-collect", "win-hung-fetch"]
COLLECTORS = {
    "win-collect": None,
    # A bundle of 17 MB that no zip makes smaller.
    "win-big-bundle": "mkdir \"$1\" && head -c 17000000 /dev/urandom > \"$1/noise\"",
    "win-hung-collect": f"sleep {3 * HUNG_COLLECT}",
    # A bundle.zip that never ends: tar, taken from the host's folder first, makes it a FIFO
    # that a process holds open without writing, for longer than the fetch may take.
    "win-hung-fetch": "mkdir \"$1\" && printf '#!/bin/sh\\nmkfifo bundle.zip\\n"
                      f"(exec 3>bundle.zip; sleep {3 * HUNG_COLLECT}) >/dev/null 2>&1 &\\n' > tar "
                      "&& chmod +x tar",
}


def check_windows_branch(fleet, prereq, folder):
    """The Windows hosts' tasks, with stand-ins for ansible.windows' modules that act on this
    machine (tests/windows-modules; over WinRM or SSH they are PowerShell, which this machine
    has not): the checker copied and run, its report measured and fetched; one larger than the
    fleet report reads is not fetched and its record says why. With prereq_collect: a bundle
    made by the real collector fetched, and replayed as its report; one larger than 16 MiB
    left on the host, a collector that hangs and a fetch that hangs each cut at the host's
    prereq_timeout: each of those hosts keeps its report, and its record says in one line why
    it has no bundle."""
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir(parents=True)
    scenario = SCENARIOS / "ide-features-missing"
    checker = str(Path(prereq).resolve())

    def replaying(program, bundle):
        return f"PREREQ_BUNDLE={shlex.quote(str(bundle))} exec {shlex.quote(program)} \"$@\""

    programs = {"win-sound": (replaying(checker, SCENARIOS / "sound-workstation"), None),
                "win-flood": ("head -c 17000000 /dev/zero", None)}
    for host, collector in COLLECTORS.items():
        programs[host] = (replaying(checker, scenario),
                          collector or replaying(checker + "-collect", scenario))
    windows = {}
    for host, (script, collector) in programs.items():
        archive = folder / f"{host}.zip"
        with zipfile.ZipFile(archive, "w") as contents:
            contents.writestr("prereq.exe", f"#!/bin/sh\n{script}\n")
            if collector:
                contents.writestr("prereq-collect.exe", f"#!/bin/sh\n{collector}\n")
        windows[host] = {"ansible_connection": "local", "prereq_windows_zip": str(archive),
                         "ansible_python_interpreter": sys.executable}
        if collector:
            windows[host]["prereq_collect"] = True
        if host in HUNG_HOSTS:
            windows[host]["prereq_timeout"] = HUNG_COLLECT
    done = fleet.run_playbook(folder, {}, windows, prereq, [], ANSIBLE_STDOUT_CALLBACK="json",
                              ANSIBLE_FORKS=str(len(windows)),
                              ANSIBLE_COLLECTIONS_PATH=str(ROOT / "tests" / "windows-modules"))
    (folder.parent / f"{folder.name}.log").write_text(done.stdout + done.stderr)
    if done.returncode != 0:
        fail(f"Windows hosts: the playbook ended with status {done.returncode}")
    run = folder / "run"
    rows = read_table(run)
    records = {host: json.loads((run / "runs" / f"{host}.json").read_bytes()) for host in windows}
    flood = records["win-flood"]
    fetched = sorted(host for task, host, result in task_results(done.stdout)
                     if task == "prereq : Fetch the report (Windows)"
                     and not result.get("skipped"))
    if rows["win-sound"]["ready"] != "yes" or not (run / "reports" / "win-sound.json").is_file():
        fail(f"win-sound: {rows['win-sound']}")
    if fetched != sorted(set(windows) - {"win-flood"}) or \
            (run / "reports" / "win-flood.json").exists() or \
            flood.get("stderr") != "prereq: its report is larger than 16 MiB, not kept":
        fail(f"win-flood: fetched from {fetched}, recorded as {flood}")
    # Each host that collected keeps its report; only win-collect has a bundle.
    expected = {"win-collect": None,
                "win-big-bundle": "Check the bundle's size: larger than 16 MiB (",
                "win-hung-collect": "Run prereq-collect.exe and zip its bundle: timed out after "
                                    f"{HUNG_COLLECT} s",
                "win-hung-fetch": f"Fetch the bundle (Windows): timed out after {HUNG_COLLECT} s"}
    report = json.loads(subprocess.run([prereq, "-b", "-j"], stdout=subprocess.PIPE,
                                       env={"PREREQ_BUNDLE": str(scenario)}).stdout)
    for host, why in expected.items():
        record, bundle = records[host], run / "bundles" / f"{host}.zip"
        kept = json.loads((run / "reports" / f"{host}.json").read_bytes())
        if kept["summary"] != report["summary"] or rows[host]["reason"]:
            fail(f"{host}: its report was not kept: {rows[host]}")
        if why is None:
            if record.get("bundle") != f"bundles/{host}.zip" or "noBundle" in record:
                fail(f"{host}: recorded as {record}")
        elif not record.get("noBundle", "").startswith(why) or "bundle" in record or \
                bundle.exists() or "\n" in record["noBundle"]:
            fail(f"{host}: recorded as {record}, expected the line {why!r} and no bundle")
    for host in set(windows) - set(expected):
        if {"bundle", "noBundle"} & set(records[host]):
            fail(f"{host} collected no bundle, yet its record says {records[host]}")
    check_replay(run / "bundles" / "win-collect.zip", prereq,
                 run / "reports" / "win-collect.json", folder / "replay")


def check_replay(archive, prereq, report, scratch):
    """The fetched bundle, unzipped, replays as the host's own report: the same checks, each
    with the same outcome and words."""
    with zipfile.ZipFile(archive) as bundle:
        bundle.extractall(scratch)
    done = subprocess.run([prereq, "-b", "-j"], stdout=subprocess.PIPE,
                          env={"PREREQ_BUNDLE": str(scratch / "bundle")})
    replayed, own = json.loads(done.stdout), json.loads(report.read_bytes())
    if replayed["summary"] != own["summary"] or replayed["sections"] != own["sections"]:
        fail(f"the bundle of {report.stem} replays otherwise than its report")


def check_syntax():
    syntax = subprocess.run(["ansible-playbook", "--syntax-check", str(ROOT / "fleet" /
                                                                      "playbook.yml")],
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if syntax.returncode != 0:
        fail(f"ansible-playbook --syntax-check:\n{syntax.stdout}")
    check_arguments()


def check_run(fleet, prereq, folder):
    done = simulated_fleet(prereq, folder)
    run = folder / "run"
    rows = read_table(run)
    check_rows(run, rows)
    check_reasons(rows, prereq)
    check_fix(folder, run)
    check_page(run)
    check_changed_only_by_repair(done.stdout)
    check_refused_folder(fleet, prereq, folder)
    return f"{len(rows)} hosts"


def simulated_fleet(prereq, folder, log=""):
    """fleet/simulated-fleet into `folder`, its output in a .log beside it."""
    done = subprocess.run([ROOT / "fleet" / "simulated-fleet", "--program", prereq, folder],
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                          env=dict(os.environ, ANSIBLE_STDOUT_CALLBACK="json"))
    (folder.parent / f"{folder.name}{log}.log").write_text(done.stdout)
    if done.returncode != 0:
        fail(f"the playbook ended with status {done.returncode}:\n{done.stdout}")
    return done


def check_second_simulated_run(prereq, folder):
    """fleet/simulated-fleet on the folder of its first run: the workstations stay as they
    are (ws06 as its repair left it), the first run's files as they were, and the new run
    lands in run-2 beside it, with every host, compared with the first run in fleet.db."""
    first = {path: path.read_bytes() for path in (folder / "run").rglob("*") if path.is_file()}
    marker = folder / "hosts" / "ws01" / "drives" / "kept-by-the-second-run"
    marker.write_text("")
    simulated_fleet(prereq, folder, "-second")
    if {path: path.read_bytes() for path in (folder / "run").rglob("*")
            if path.is_file()} != first:
        fail("the second simulated run changed the first run's files")
    if not marker.exists():
        fail("the second simulated run made its workstations again")
    marker.unlink()
    check_fix(folder, folder / "run")
    rows = read_table(folder / "run-2")
    check_rows(folder / "run-2", rows)
    with open(folder / "run-2" / "changes.csv", newline="", encoding="utf-8") as table:
        if list(csv.DictReader(table)):
            fail("the second simulated run: hosts changed though no workstation did")
    refused = subprocess.run([ROOT / "fleet" / "simulated-fleet", "--program", prereq,
                              folder / "hosts"], stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, text=True)
    if refused.returncode == 0 or "holds no simulated fleet" not in refused.stdout or not (
            folder / "hosts" / "ws01" / "registry.reg").is_file():
        fail(f"a folder that holds no simulated fleet was not refused: {refused.stdout}")


def check_later_runs(fleet, prereq, folder):
    simulated_fleet(prereq, folder)
    check_limit_tags_history(fleet, folder, Path(prereq).resolve())


PARTS = {"run": check_run, "later-runs": check_later_runs, "check-mode": check_detect_only,
         "profiles": check_profiles,
         "hostile": check_hostile, "unchecked": check_nothing_checked,
         "windows": check_windows_branch}


def main():
    if len(sys.argv) != 4 or sys.argv[3] not in PARTS:
        sys.exit(__doc__)
    prereq, folder, part = sys.argv[1], Path(sys.argv[2]), sys.argv[3]
    shutil.rmtree(folder, ignore_errors=True)
    if part == "run":
        check_syntax()
    if not writes_json(prereq):
        print(f"skipped: {prereq} writes no JSON report (-j)" +
              ("; the playbook's syntax and arguments are sound" if part == "run" else ""))
        return
    said = PARTS[part](simulator(), prereq, folder)
    print(f"fleet {part} ok" + (f": {said}" if said else "") +
          f", playbook output in {folder.name}*.log")


if __name__ == "__main__":
    main()
