#!/usr/bin/env python3
"""The fleet playbook over the simulated fleet of fleet/simulated-fleet, with the Linux build.

    check_fleet.py PREREQ FOLDER

Checks the playbook's syntax and each task's arguments against its module's documentation,
runs the playbook into FOLDER, then checks fleet.csv row by row against each host's own JSON
report and against what each simulated workstation must give, that the host whose export is
malformed and the one that cannot be reached are listed with their reasons, that prereq_fix
repaired its host's drive tree and only that one, and that fleet.html needs nothing beyond
itself. Prints "skipped: ..." when the checker writes no JSON report.
"""
import csv
import filecmp
import html.parser
import json
import shutil
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
SCENARIOS = ROOT / "tests" / "scenarios"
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
    def __init__(self):
        super().__init__()
        self.outside = []

    def handle_starttag(self, tag, attrs):
        for name, value in attrs:
            if name in ("src", "href", "action") and not (value or "").startswith("#"):
                self.outside.append(f"<{tag} {name}={value}>")
        if tag in ("script", "link", "iframe", "object", "embed"):
            self.outside.append(f"<{tag}>")


def check_page(run):
    page = (run / "fleet.html").read_text(encoding="utf-8")
    links = Links()
    links.feed(page)
    if links.outside or "url(" in page or "@import" in page:
        fail(f"fleet.html refers to other files: {links.outside}")


def tasks(entries):
    for task in entries:
        yield task
        for part in ("block", "rescue", "always"):
            yield from tasks(task.get(part, []))


def check_arguments():
    """Each task's arguments against its module's documentation (ansible-doc): the Windows
    tasks cannot run here, so this and --syntax-check are all that tries them."""
    import yaml  # Ansible's own dependency

    playbook = yaml.safe_load((ROOT / "fleet" / "playbook.yml").read_text())
    calls = [(name, value or {}, task.get("args", {})) for play in playbook
             for task in tasks(play["tasks"]) for name, value in task.items() if "." in name]
    done = subprocess.run(["ansible-doc", "-j"] + sorted({name for name, _, _ in calls}),
                          stdout=subprocess.PIPE, text=True)
    documented = {name: entry["doc"]["options"] for name, entry in json.loads(done.stdout).items()}
    for name, value, extra in calls:
        if "key_value" in documented[name]:  # set_fact: any names
            continue
        arguments = dict(value if isinstance(value, dict) else {"_raw_params": value}, **extra)
        for argument, given in arguments.items():
            option = documented[name].get(argument)
            if option is None and argument != "_raw_params":
                fail(f"{name} has no argument {argument}")
            choices = (option or {}).get("choices")
            if choices and "{{" not in str(given) and given not in choices:
                fail(f"{name}: {argument} is {given!r}, not one of {choices}")


def main():
    prereq, folder = sys.argv[1], Path(sys.argv[2])
    shutil.rmtree(folder, ignore_errors=True)
    syntax = subprocess.run(["ansible-playbook", "--syntax-check", str(ROOT / "fleet" /
                                                                      "playbook.yml")],
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if syntax.returncode != 0:
        fail(f"ansible-playbook --syntax-check:\n{syntax.stdout}")
    check_arguments()
    if not writes_json(prereq):
        print(f"skipped: {prereq} writes no JSON report (-j); the playbook's syntax and "
              "arguments are sound")
        return
    done = subprocess.run([ROOT / "fleet" / "simulated-fleet", "--program", prereq, folder],
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    (folder.parent / f"{folder.name}.log").write_text(done.stdout)
    if done.returncode != 0:
        fail(f"the playbook ended with status {done.returncode}:\n{done.stdout}")
    run = folder / "run"
    with open(run / "fleet.csv", newline="", encoding="utf-8") as table:
        lines = list(csv.reader(table))
    if lines[0] != HEADER:
        fail(f"fleet.csv header {lines[0]}")
    rows = {line[0]: dict(zip(HEADER, line)) for line in lines[1:]}
    if len(rows) != len(lines) - 1:
        fail("a host has more than one row in fleet.csv")
    check_rows(run, rows)
    check_reasons(rows, prereq)
    check_fix(folder, run)
    check_page(run)
    print(f"fleet ok: {len(rows)} hosts, playbook output in {folder.name}.log")


if __name__ == "__main__":
    main()
