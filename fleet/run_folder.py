#!/usr/bin/env python3
"""A fleet run's folder, on the controller: what the prereq role runs there.

    run_folder.py start FOLDER        make FOLDER with empty reports/ and runs/; print its path
    run_folder.py exe FOLDER ZIP      take prereq.exe out of ZIP into FOLDER; print its path
    run_folder.py record FOLDER       write each host's record and report (JSON on stdin)
    run_folder.py report FOLDER [--database FILE]
                                      write the fleet report (report.py) and keep the run in
                                      the fleet's history (fleet.db beside FOLDER, or FILE)

A run owns its folder: `start` refuses one that is not empty, so that no report or record of
another run is ever taken for this run's. Records and reports go to runs/STEM.json and
reports/STEM.json, STEM being the host name written as a file name by hostfile.py.

`record` reads, for each host of the run, what the role registered there:
    {"host": NAME, "failure": why the check stopped, or null,
     "steps": [the results of the tasks that reach the host, in order, null when not run],
     "run": the checker's run (rc, stdout, stderr), "report": base64 of the fetched report}
and writes the record {"host", "reached", "exitStatus", "stderr"} or {"host", "reached",
"reason"}, and the report the checker wrote, byte for byte, when it wrote one.
"""
import base64
import hashlib
import json
import os
import subprocess
import sys
import tempfile
import zipfile
from pathlib import Path

from hostfile import host_stem

HERE = Path(__file__).resolve().parent


def start(folder):
    if folder.exists() and (not folder.is_dir() or any(folder.iterdir())):
        sys.exit(f"{folder} holds another run's files: a run writes into a folder of its own, "
                 "so give fleet_run a new or empty folder")
    for part in ("reports", "runs"):
        (folder / part).mkdir(parents=True, exist_ok=True)
    print(folder)


def exe(folder, archive):
    # One copy per zip for the whole run, written whole: Windows hosts take it in parallel.
    key = hashlib.sha256(str(archive).encode("utf-8", "surrogateescape")).hexdigest()[:16]
    target = folder / "windows" / key / "prereq.exe"
    if not target.exists():
        try:
            with zipfile.ZipFile(archive) as bundle:
                data = bundle.read("prereq.exe")
        except FileNotFoundError:
            sys.exit(f"no Windows build: {archive} not found")
        except (OSError, KeyError, zipfile.BadZipFile) as error:
            sys.exit(f"no prereq.exe in {archive}: {error}")
        target.parent.mkdir(parents=True, exist_ok=True)
        with tempfile.NamedTemporaryFile(dir=target.parent, delete=False) as out:
            out.write(data)
        os.replace(out.name, target)
    print(target)


def outcome(host):
    """The host's record and its report (bytes, or None)."""
    record = {"host": host["host"], "reached": True}
    if host.get("failure"):
        record["reason"] = host["failure"]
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
        (folder / "runs" / f"{stem}.json").write_text(json.dumps(entry) + "\n", encoding="utf-8")
        if report is not None:
            (folder / "reports" / f"{stem}.json").write_bytes(report)
    print(f"{len(hosts)} hosts recorded in {folder}")


def report(folder, options):
    # The fleet's history decides what each host is compared with: its newest earlier check.
    command = [sys.executable, str(HERE / "report.py"), str(folder), *options]
    sys.exit(subprocess.run(command).returncode)


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    action, folder = sys.argv[1], Path(sys.argv[2]).resolve()
    if action == "start" and len(sys.argv) == 3:
        start(folder)
    elif action == "exe" and len(sys.argv) == 4:
        exe(folder, Path(sys.argv[3]))
    elif action == "record" and len(sys.argv) == 3:
        record(folder, json.load(sys.stdin))
    elif action == "report" and (len(sys.argv) == 3 or len(sys.argv) == 5 and
                                 sys.argv[3] == "--database"):
        report(folder, sys.argv[3:])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
