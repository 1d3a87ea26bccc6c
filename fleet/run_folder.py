#!/usr/bin/env python3
"""A fleet run's folder, on the controller: what the prereq role runs there.

    run_folder.py start FOLDER        make FOLDER with empty reports/ and runs/; print its path
    run_folder.py exe FOLDER ZIP [NAME]
                                      take prereq.exe (or NAME, prereq-collect.exe) out of ZIP
                                      into FOLDER; print its path
    run_folder.py bundle FOLDER       the path in FOLDER of the bundle of the host whose name
                                      is on stdin (JSON): bundles/STEM.zip; print it
    run_folder.py record FOLDER       write each host's record and report (JSON on stdin)
    run_folder.py report FOLDER       write the fleet report (report.py), against the run before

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


def previous_run(folder):
    """The newest run beside FOLDER whose fleet report was written before this run's records."""
    runs = folder / "runs"
    before = runs.stat().st_mtime if runs.is_dir() else float("inf")
    earlier = []
    for sibling in folder.parent.iterdir():
        table = sibling / "fleet.csv"
        if sibling != folder and sibling.is_dir() and table.is_file():
            written = table.stat().st_mtime
            if written < before:
                earlier.append((written, sibling))
    return max(earlier)[1] if earlier else None


def report(folder):
    command = [sys.executable, str(HERE / "report.py"), str(folder)]
    previous = previous_run(folder)
    if previous:
        command += ["--previous", str(previous)]
    sys.exit(subprocess.run(command).returncode)


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    action, folder = sys.argv[1], Path(sys.argv[2]).resolve()
    if action == "start" and len(sys.argv) == 3:
        start(folder)
    elif action == "exe" and len(sys.argv) in (4, 5) and sys.argv[4:] in ([], ["prereq-collect.exe"]):
        exe(folder, Path(sys.argv[3]), *sys.argv[4:])
    elif action == "bundle" and len(sys.argv) == 3:
        (folder / "bundles").mkdir(exist_ok=True)
        print(folder / "bundles" / f"{host_stem(json.load(sys.stdin))}.zip")
    elif action == "record" and len(sys.argv) == 3:
        record(folder, json.load(sys.stdin))
    elif action == "report" and len(sys.argv) == 3:
        report(folder)
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
