#!/usr/bin/env python3
"""A fleet run's folder, on the controller: what the prereq role runs there.

    run_folder.py start [--limit HOSTS] [--check] [--inventory N] FOLDER
                                      make FOLDER with empty reports/ and runs/; print its path
    run_folder.py start [--limit HOSTS] [--check] [--inventory N] --in PARENT
                                      the same in a new folder of PARENT named by the UTC time
    run_folder.py exe FOLDER ZIP [NAME]
                                      take prereq.exe (or NAME, prereq-collect.exe) out of ZIP
                                      into FOLDER; print its path
    run_folder.py bundle FOLDER       the path in FOLDER of the bundle of the host whose name
                                      is on stdin (JSON): bundles/STEM.zip; print it
    run_folder.py record FOLDER       write each host's record and report (JSON on stdin)
    run_folder.py report FOLDER [--database FILE] [--fail-when WHEN]
                                      write the fleet report (report.py) and keep the run in
                                      the fleet's history (fleet.db beside FOLDER, or FILE);
                                      status 3 when WHEN holds (report.py's --fail-when)

A run owns its folder: `start` refuses one that is not empty, so that no report or record of
another run is ever taken for this run's, and records when the run started and the hosts it
is limited to (Ansible's --limit; runs.py), whether it runs with --check and the inventory's
size. On standard input it takes the names of the hosts that get no task (a JSON list; none
when empty) and records each as not checked. Records and reports go to runs/STEM.json and
reports/STEM.json, STEM being the host name written as a file name by hostfile.py, each
written to a new file and moved into place.

`record` reads, for each host of the run, what the role registered there:
    {"host": NAME, "failure": why the check stopped, or null, "unreached": true when it stopped
     before the host was reached,
     "steps": [the results of the tasks that reach the host, in order, null when not run],
     "run": the checker's run (rc, stdout, stderr), "report": base64 of the fetched report,
     "bundle": {"fetched": whether its bundle was fetched, "left_out": why the bundle that was
                asked for is not, or null}}
and "policy": base64 of the JSON of the host's profile and waivers ({"requires", "waivers"},
each left out when it is the default), or null; and writes the record {"host", "reached",
"exitStatus", "stderr"} or {"host", "reached", "reason"}, with "requires" and "waivers" as
the inventory gives them, with "bundle" (its path in FOLDER) or "noBundle" (why, in one
line) for a host whose bundle was asked for, and the report the checker wrote, byte for
byte, when it wrote one.
"""
import base64
import binascii
import hashlib
import json
import subprocess
import sys
import zipfile
from datetime import datetime, timezone
from pathlib import Path

from hostfile import host_stem
from runs import claim, write_whole

HERE = Path(__file__).resolve().parent
# Ansible renders a host name that holds {{, {% or {# as a template wherever it uses the name
# (the address it connects to, to begin with), so the playbook gives such a host no task.
TEMPLATE_NAME = ("not checked: the host name holds {{, {% or {#, which Ansible would run as a "
                 "template on the controller; give the host another name (and its address as "
                 "ansible_host)")


def start(folder, refused, limit, details):
    refusal = (f"{folder} holds another run's files: a run writes into a folder of its own, "
               "so give fleet_run a new or empty folder")
    if folder.exists() and (not folder.is_dir() or any(folder.iterdir())):
        sys.exit(refusal)
    folder.mkdir(parents=True, exist_ok=True)
    if not claim(folder, limit, details=details):
        sys.exit(refusal)
    for part in ("reports", "runs"):
        (folder / part).mkdir(exist_ok=True)
    for name in refused:
        write_whole(folder / "runs" / f"{host_stem(name)}.json",
                    record_text({"host": name, "reached": False, "reason": TEMPLATE_NAME}))
    print(folder)


def start_in(parent, refused, limit, details):
    """A new run in `parent`, named by the time in UTC: a second run started in the same second
    gets the name with -2, and so on."""
    parent.mkdir(parents=True, exist_ok=True)
    name = datetime.now(timezone.utc).strftime("%Y%m%dT%H%M%SZ")
    for number in range(1, 1000):
        folder = parent / (name if number == 1 else f"{name}-{number}")
        try:
            folder.mkdir()
        except FileExistsError:
            continue
        return start(folder, refused, limit, details)
    sys.exit(f"{parent}: no free name for a run started at {name}")


def record_text(record):
    return json.dumps(record) + "\n"


def exe(folder, archive, name="prereq.exe"):
    # One copy per zip for the whole run, written whole: Windows hosts take it in parallel.
    key = hashlib.sha256(str(archive).encode("utf-8", "surrogateescape")).hexdigest()[:16]
    target = folder / "windows" / key / name
    if not target.exists():
        try:
            with zipfile.ZipFile(archive) as bundle:
                data = bundle.read(name)
        except FileNotFoundError:
            sys.exit(f"no Windows build: {archive} not found")
        except (OSError, KeyError, zipfile.BadZipFile) as error:
            sys.exit(f"no {name} in {archive}: {error}")
        target.parent.mkdir(parents=True, exist_ok=True)
        write_whole(target, data)
    print(target)


def outcome(host):
    """The host's record and its report (bytes, or None)."""
    record = {"host": host["host"], "reached": True}
    policy = host.get("policy")
    if policy:  # the host's profile and waivers, as the inventory gives them
        try:
            given = json.loads(base64.b64decode(policy, validate=True))
            if not isinstance(given, dict):
                raise TypeError("not an object")
            record.update({key: given[key] for key in ("requires", "waivers") if key in given})
        except (ValueError, TypeError, binascii.Error):
            # Not the role's own fact (an inventory's variable of that name, say): the host is
            # not judged by a profile it may not have.
            record["reason"] = "its profile and waivers (prereq_policy) cannot be read"
            return record, None
    if host.get("failure"):
        # One line, as Ansible's messages are not (its argument check's has a line each).
        record.update(reached=host.get("unreached") is not True,
                      reason=" ".join(str(host["failure"]).split()))
        return record, None
    for number, step in enumerate(host.get("steps") or []):
        if step and step.get("unreachable"):
            reason = " ".join(str(step.get("msg") or "unreachable").split())
            if number == 0:
                record.update(reached=False, reason=reason)
            else:
                record["reason"] = f"the connection was lost: {reason}"
            return record, None
    run = host.get("run") or {}
    if not isinstance(run.get("rc"), int):
        record["reason"] = "the run stopped before the checker ran (see Ansible's output)"
        return record, None
    lines = (run.get("stderr") or "").splitlines()
    record.update(exitStatus=run["rc"], stderr=lines[-1] if lines else "")
    bundle = host.get("bundle") or {}
    if bundle.get("left_out"):
        record["noBundle"] = " ".join(str(bundle["left_out"]).split())
    elif bundle.get("fetched"):
        record["bundle"] = f"bundles/{host_stem(host['host'])}.zip"
    report = None
    if host.get("report"):
        report = base64.b64decode(host["report"])
    elif run.get("stdout"):
        report = run["stdout"].encode("utf-8", "surrogateescape")
    return record, report if run["rc"] != 255 else None


def record(folder, hosts):
    for host in hosts:
        entry, report = outcome(host)
        stem = host_stem(entry["host"])
        write_whole(folder / "runs" / f"{stem}.json", record_text(entry))
        if report is not None:
            write_whole(folder / "reports" / f"{stem}.json", report)
    print(f"{len(hosts)} hosts recorded in {folder}")


def report(folder, options):
    if not any((folder / part).exists() for part in ("run.json", "runs", "reports")):
        sys.exit(f"{folder} is not a run (it has no run.json, runs/ or reports/): no fleet "
                 "report written")
    # The fleet's history decides what each host is compared with: its newest earlier check.
    command = [sys.executable, str(HERE / "report.py"), str(folder), *options]
    sys.exit(subprocess.run(command).returncode)


def start_command(arguments):
    limit, details = None, {"check": False}
    while arguments[:1] in (["--limit"], ["--check"], ["--inventory"]):
        if arguments[0] == "--check":
            details["check"], arguments = True, arguments[1:]
        elif len(arguments) > 2 and arguments[0] == "--limit":
            limit, arguments = arguments[1], arguments[2:]
        elif len(arguments) > 2 and arguments[0] == "--inventory" and arguments[1].isdigit():
            details["inventory"], arguments = int(arguments[1]), arguments[2:]
        else:
            sys.exit(__doc__)
    text = "" if sys.stdin.isatty() else sys.stdin.read()
    refused = json.loads(text) if text.strip() else []
    if len(arguments) == 2 and arguments[0] == "--in":
        start_in(Path(arguments[1]).resolve(), refused, limit, details)
    elif len(arguments) == 1 and not arguments[0].startswith("--"):
        start(Path(arguments[0]).resolve(), refused, limit, details)
    else:
        sys.exit(__doc__)


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    action, folder = sys.argv[1], Path(sys.argv[2]).resolve()
    if action == "start":
        start_command(sys.argv[2:])
    elif action == "exe" and len(sys.argv) in (4, 5) and sys.argv[4:] in ([], ["prereq-collect.exe"]):
        exe(folder, Path(sys.argv[3]), *sys.argv[4:])
    elif action == "bundle" and len(sys.argv) == 3:
        (folder / "bundles").mkdir(exist_ok=True)
        print(folder / "bundles" / f"{host_stem(json.load(sys.stdin))}.zip")
    elif action == "record" and len(sys.argv) == 3:
        record(folder, json.load(sys.stdin))
    elif action == "report" and len(sys.argv) % 2 and all(
            option in ("--database", "--fail-when") for option in sys.argv[3::2]):
        report(folder, sys.argv[3:])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
