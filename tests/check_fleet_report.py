#!/usr/bin/env python3
"""fleet/report.py on hand-made runs: each way a host's report or record can come, and what
its row in fleet.csv and the page must then say.

    check_fleet_report.py
"""
import csv
import html
import json
import re
import subprocess
import sys
import tempfile
from pathlib import Path

REPORT = Path(__file__).resolve().parent.parent / "fleet" / "report.py"
CHECKS = REPORT.parent.parent / "docs" / "checks.json"
KEYS = ["qixRuntime", "qixDevelopment", "lumCommunication", "sovCommunication",
        "appcCommunication"]


def report(counts, exit_status, checks=(), fixable=0):
    summary = dict(zip(KEYS, counts), fixable=fixable, exitStatus=exit_status)
    return json.dumps({"schema": 1, "sections": [{"id": "jdk", "checks": [
        {"id": check, "outcome": outcome, "category": "qix-development", "lines": [words]}
        for check, outcome, words in checks]}], "summary": summary})


NO_PROBLEM = report([0] * 5, 0)
INCLUDE = ("jdk.include", "problem", "INCLUDE   does NOT contain c:\\jdk1.1.6\\include")

# Host, its report file (None: none), its record (None: none; text: written as it is), then its
# row in fleet.csv from "reached" on, and words that its row on the page must show.
CASES = [
    ("ready", NO_PROBLEM, {"reached": True, "exitStatus": 0, "stderr": ""},
     "yes,0,0,0,0,0,0,0,yes,", "ready"),
    ("collected-without-record", report([0, 1, 0, 0, 0], 1, [INCLUDE]), None,
     "yes,0,1,0,0,0,0,1,no,", "jdk.include"),
    ("communication-only", report([0, 0, 1, 1, 0], 0), None, "yes,0,0,1,1,0,0,0,yes,", "ready"),
    ("repaired", report([0, 1, 0, 0, 0], 1, [
        INCLUDE, ("gateway.config.dce-cell-directory", "repaired", "Attempting ... OK")]),
     None, "yes,0,1,0,0,0,0,1,no,", "repaired: gateway.config.dce-cell-directory"),
    ("unreachable", None, {"reached": False, "reason": "ssh: connect to host: refused\r\n"},
     "no,,,,,,,,no,ssh: connect to host: refused", "not reached"),
    ("malformed-export", None, {"reached": True, "exitStatus": 255,
                                "stderr": "prereq: ws.reg:4: quoted text without closing quote"},
     "yes,,,,,,,255,no,exit status 255: prereq: ws.reg:4: quoted text without closing quote; "
     "no report", "run failed"),
    ("empty-report", "", None, "yes,,,,,,,,no,the report cannot be read (Expecting value: line 1 "
     "column 1 (char 0))", "run failed"),
    ("no-summary", '{"sections": []}', None, "yes,,,,,,,,no,the report lacks 'summary'",
     "the report lacks"),
    ("status-differs", NO_PROBLEM, {"reached": True, "exitStatus": 3, "stderr": ""},
     "yes,,,,,,,3,no,exit status 3: the report gives exit status 0", "run failed"),
    ("failed-step", None, {"reached": True, "reason": "Copy the checker: disk full, \"/tmp\""},
     'yes,,,,,,,,no,"Copy the checker: disk full, ""/tmp"""', "Copy the checker"),
    ("lost", None, {"reached": True, "reason": "the connection was lost during the run"},
     "yes,,,,,,,,no,the connection was lost during the run", "lost during the run"),
    ("broken-record", None, '{"reached": tr', "yes,,,,,,,,no,the run's record cannot be "
     "read (Expecting value: line 1 column 13 (char 12))", "run failed"),
]


def main():
    with tempfile.TemporaryDirectory() as scratch:
        run = Path(scratch)
        (run / "reports").mkdir()
        (run / "runs").mkdir()
        for host, text, record, _, _ in CASES:
            if text is not None:
                (run / "reports" / f"{host}.json").write_text(text)
            if isinstance(record, dict):
                record = json.dumps(dict(record, host=host))
            if record is not None:
                (run / "runs" / f"{host}.json").write_text(record)
        # Two hosts word one check otherwise, and the words hold markup.
        for host, version in (("version-1", "1.1.5"), ("version-2", "<b>1.1.4</b>")):
            (run / "reports" / f"{host}.json").write_text(report(
                [1, 0, 0, 0, 0], 1, [("jdk.version", "problem", f"Version is {version}")]))
        done = subprocess.run([sys.executable, REPORT, run], stdout=subprocess.PIPE, text=True)
        if done.returncode != 0:
            sys.exit(f"FAIL: report.py ended with status {done.returncode}")
        with open(run / "fleet.csv", newline="", encoding="utf-8") as table:
            rows = {line[0]: line[1:] for line in csv.reader(table)}
        page = (run / "fleet.html").read_text(encoding="utf-8")
        headline = "14 hosts: 2 ready, 11 not ready, 1 not reached"
        failures = [] if done.stdout.startswith(headline) else [f"headline: {done.stdout}"]
        for host, _, _, row, shown in CASES:
            if rows[host] != next(csv.reader([row])):
                failures.append(f"{host}: fleet.csv has\n  {rows[host]}\nexpected\n  {row}")
            line = next(line for line in page.splitlines() if f"<td>{host}</td>" in line)
            if shown not in line:
                failures.append(f"{host}: its line on the page lacks {shown!r}:\n  {line}")
        for needed in ("<td class=\"n\">2</td><td class=\"check\"><code>jdk.version</code>",
                       "and 1 other wording on 1 host, such as &ldquo;Version is "
                       "&lt;b&gt;1.1.4&lt;/b&gt;&rdquo;"):
            if needed not in page:
                failures.append(f"the page lacks {needed!r}")
        # The problem's remedy, with its command, once, in the row that the host's problem
        # links to.
        command = json.loads(CHECKS.read_text())["checks"]
        command = next(check["command"] for check in command if check["id"] == "jdk.include")
        rows = [line for line in page.splitlines() if "<code>jdk.include</code></td>" in line]
        host = next(line for line in page.splitlines()
                    if "<td>collected-without-record</td>" in line)
        if len(rows) != 1 or html.escape(command) not in rows[0] or \
                f'<a href="#{re.match(r"<tr id=.(p[0-9]+)", rows[0])[1]}"' not in host:
            failures.append(f"jdk.include: no remedy {command!r} that its hosts link to")
    if failures:
        sys.exit("FAIL: " + "\n".join(failures))
    print(f"fleet report ok: {len(CASES) + 2} hosts")


if __name__ == "__main__":
    main()
