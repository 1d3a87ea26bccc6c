#!/usr/bin/env python3
"""fleet/report.py on hand-made runs: each way a host's report or record can come, what its row
in fleet.csv and the page must then say, hostile files that must each become one host's reason
within a time limit, and the changes since an earlier run.

    check_fleet_report.py [FOLDER]

With FOLDER, the main run (FOLDER/run, compared with FOLDER/previous) is kept there for the
page test in Chromium; otherwise everything goes to a temporary folder.
"""
import base64
import contextlib
import csv
import hashlib
import io
import json
import os
import re
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile
import time
from datetime import datetime, timedelta, timezone
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
REPORT = ROOT / "fleet" / "report.py"
CHECKS = ROOT / "docs" / "checks.json"
sys.path.insert(0, str(ROOT / "fleet"))
from hostfile import host_name, host_stem  # noqa: E402
from runs import claim  # noqa: E402

try:
    import markupsafe  # Jinja2's, which the page is made with
except ImportError:
    markupsafe = None

KEYS = {"qix-runtime": "qixRuntime", "qix-development": "qixDevelopment",
        "lum-communication": "lumCommunication", "sov-communication": "sovCommunication",
        "appc-communication": "appcCommunication"}
TIME_LIMIT = 20  # seconds for one run of report.py


def report(checks=(), fix=False, more=None, **lies):
    """A report whose summary adds up its checks (id, outcome, category, words[, fixable]),
    unless `lies` overrides parts of the summary; `more`: {check id: fields it also has}."""
    summary = dict.fromkeys(KEYS.values(), 0)
    fixable = 0
    for check in checks:
        if check[1] in ("problem", "repair-failed") and check[2]:
            summary[KEYS[check[2]]] += 1
            fixable += len(check) > 4 and check[4] and not fix
    summary.update(fixable=fixable, exitStatus=summary["qixRuntime"] + summary["qixDevelopment"])
    summary.update(lies)
    return json.dumps({"schema": 1, "options": {"fixProblems": fix}, "sections": [
        {"id": "jdk", "checks": [
            {"id": check[0], "outcome": check[1], "category": check[2],
             "fixable": len(check) > 4 and check[4], "lines": [check[3]],
             **(more or {}).get(check[0], {})}
            for check in checks]}], "summary": summary})


NO_PROBLEM = report()
# A command on the page is made on the controller from the catalog's template and the host's
# facts, never taken from its report: each host's report here gives a forged one, with format
# characters that would show it as something else. Host, the folder of Brisola its facts give,
# the command its line shows (None: none).
FEATURE = "ide.feature.com-veltrane-qix.default-ini"
TAIL = "\\ide\\features\\com-veltrane-qix\\default.ini"
SOURCE = "C:\\Marrowind\\etc\\Brisola" + TAIL
FORGED = "copy a.ini b.ini \u202e\u2066 rd /s /q C:\\\u2069"
COMMANDS = [("forged-command", "C:\\R&D (x86)\\Brisola",
             'if not exist &#34;C:\\R&amp;D (x86)\\Brisola{0}&#34; copy &#34;{1}&#34; '
             '&#34;C:\\R&amp;D (x86)\\Brisola{0}&#34;'.format(TAIL, SOURCE)),
            ("bidi\u202etsoh", "C:\\Bri\u202esola", None)]


def feature_report(folder):
    return report([(FEATURE, "problem", "qix-development",
                    f"File not found \u2066{folder}{TAIL}", True)],
                  more={FEATURE: {"facts": {"target": folder + TAIL, "source": SOURCE},
                                  "remedy": {"text": "t", "command": FORGED, "lines": []}}})

INCLUDE = ("jdk.include", "problem", "qix-development",
           "INCLUDE   does NOT contain c:\\jdk1.1.6\\include")
LIB = ("jdk.lib", "problem", "qix-development", "LIB       does NOT contain c:\\jdk1.1.6\\lib")
DCE = ("gateway.config.dce-cell-directory", "problem", "lum-communication",
       'The client section is missing "DceCellDirectory = N".', True)
SERVERS = ("gateway.config.servers", "problem", "lum-communication", "No Server definition.")
WENDIX = ("environment.wendix20", "problem", "sov-communication",
          'CLASSPATH has an old version of SOV called "wendix20".')
PAYLOAD = "<svg/onload=document.body.dataset.pwned=1>"

# Host, its report file (None: none), its record (None: none; text: written as it is), then its
# row in fleet.csv from "reached" on, and words that its row on the page must show.
CASES = [
    ("ready", NO_PROBLEM, {"reached": True, "exitStatus": 0, "stderr": ""},
     "yes,0,0,0,0,0,0,0,yes,", "ready"),
    ("collected-without-record", report([INCLUDE]), None, "yes,0,1,0,0,0,0,1,no,",
     "jdk.include"),
    ("communication-only", report([SERVERS, WENDIX]), None, "yes,0,0,1,1,0,0,0,yes,", "ready"),
    ("repaired", report([INCLUDE, DCE[:1] + ("repaired",) + DCE[2:]], fix=True), None,
     "yes,0,1,0,0,0,0,1,no,", "repaired: gateway.config.dce-cell-directory"),
    ("fixable", report([DCE, LIB]), {"reached": True, "exitStatus": 1, "stderr": ""},
     "yes,0,1,1,0,0,1,1,no,", "jdk.lib"),
    ("unreachable", None, {"reached": False, "reason": "ssh: connect to host: refused\r\n"},
     "no,,,,,,,,no,ssh: connect to host: refused", "not reached"),
    ("malformed-export", None, {"reached": True, "exitStatus": 255,
                                "stderr": "prereq: ws.reg:4: quoted text without closing quote"},
     "yes,,,,,,,255,no,exit status 255: prereq: ws.reg:4: quoted text without closing quote",
     "run failed"),
    ("no-report", None, {"reached": True, "exitStatus": 2, "stderr": ""},
     "yes,,,,,,,2,no,exit status 2: no report", "run failed"),
    ("empty-report", "", None, "yes,,,,,,,,no,report unreadable: not JSON: Expecting value: "
     "line 1 column 1 (char 0)", "run failed"),
    ("no-summary", '{"sections": []}', None,
     "yes,,,,,,,,no,report unreadable: the report has no summary", "run failed"),
    ("status-differs", NO_PROBLEM, {"reached": True, "exitStatus": 3, "stderr": ""},
     "yes,,,,,,,3,no,\"report inconsistent: the report's counts give exit status 0, the run "
     "ended with 3\"", "inconsistent"),
    ("failed-step", None, {"reached": True, "reason": "Copy the checker: disk full, \"/tmp\""},
     'yes,,,,,,,,no,"Copy the checker: disk full, ""/tmp"""', "Copy the checker"),
    ("lost", None, {"reached": True, "reason": "the connection was lost during the run"},
     "yes,,,,,,,,no,the connection was lost during the run", "lost during the run"),
    ("broken-record", None, '{"reached": tr', "yes,,,,,,,,no,run record unreadable: not JSON: "
     "Expecting value: line 1 column 13 (char 12)", "run failed"),
    # A run that failed this time keeps no earlier run's report alive.
    ("timed-out-stale-report", NO_PROBLEM, {"reached": True, "reason": "timed out after 300 s"},
     "yes,,,,,,,,no,timed out after 300 s", "run failed"),
    ("unreached-stale-report", NO_PROBLEM, {"reached": False, "reason": "unreachable"},
     "no,,,,,,,,no,unreachable", "not reached"),
    ("status-255-stale-report", NO_PROBLEM, {"reached": True, "exitStatus": 255,
                                             "stderr": "prereq: cannot write the report"},
     "yes,,,,,,,255,no,exit status 255: prereq: cannot write the report", "run failed"),
    # Reports that lie about their host: ready only from what the checks add up to.
    ("claims-ready", report([INCLUDE], qixDevelopment=0, exitStatus=0), None,
     "yes,,,,,,,,no,\"report inconsistent: the summary counts 0 QIX Development problems, its "
     "checks 1\"", "inconsistent"),
    ("fraction-status", report(exitStatus=0.5), None, "yes,,,,,,,,no,\"report inconsistent: the "
     "summary's exitStatus is the number 0.5, not a count\"", "inconsistent"),
    ("negative-count", report(qixRuntime=-5), None, "yes,,,,,,,,no,\"report inconsistent: the "
     "summary's qixRuntime is -5, not a count\"", "inconsistent"),
    ("fixable-differs", report([DCE], fixable=4), None, "yes,,,,,,,,no,\"report inconsistent: "
     "the summary gives 4 fixable problems, its checks 1\"", "inconsistent"),
    ("one-check-501-times", report([INCLUDE[:3] + ("INCLUDE is wrong",)] * 501), None,
     "yes,,,,,,,,no,report inconsistent: check jdk.include is listed twice", "inconsistent"),
    ("status-markup", None, {"reached": True, "exitStatus": PAYLOAD, "stderr": PAYLOAD},
     "yes,,,,,,,,no,the run's record gives text as the exit status", "inconsistent"),
    ("status-boolean", NO_PROBLEM, {"reached": True, "exitStatus": False, "stderr": ""},
     "yes,,,,,,,,no,the run's record gives false as the exit status", "inconsistent"),
    ("reason-markup", None, {"reached": True, "reason": f"<script>alert(1)</script>{PAYLOAD}"},
     f"yes,,,,,,,,no,<script>alert(1)</script>{PAYLOAD}",
     "&lt;script&gt;alert(1)&lt;/script&gt;&lt;svg/onload=document.body.dataset.pwned=1&gt;"),
    # Cells that a spreadsheet would take for formulas.
    ("=HYPERLINK(\"http://x.invalid\")", NO_PROBLEM, None, "yes,0,0,0,0,0,0,0,yes,", "ready"),
    ("formula-reason", None, {"reached": True, "reason": "+cmd|' /C calc'!A0"},
     "yes,,,,,,,,no,'+cmd|' /C calc'!A0", "+cmd|"),
    ("@at-host", None, {"reached": False, "reason": "-2+3"}, "no,,,,,,,,no,'-2+3", "-2+3"),
    # Host names that are no file names.
    ("../../../escape-host", NO_PROBLEM, {"reached": True, "exitStatus": 0, "stderr": ""},
     "yes,0,0,0,0,0,0,0,yes,", "ready"),
    (".json", NO_PROBLEM, None, "yes,0,0,0,0,0,0,0,yes,", "ready"),
    ("ws\u00e9 2", report([LIB]), None, "yes,0,1,0,0,0,0,1,no,", "jdk.lib"),
    # Names longer than a file name may be, in bytes: kept whole through the record.
    ("a" * 251, NO_PROBLEM, {"reached": True, "exitStatus": 0, "stderr": ""},
     "yes,0,0,0,0,0,0,0,yes,", "ready"),
    ("\u00fc" * 90, report([LIB]), {"reached": True, "exitStatus": 1, "stderr": ""},
     "yes,0,1,0,0,0,0,1,no,", "jdk.lib"),
    # A terminal's escape sequence in a name: written escaped in fleet.csv.
    ("ws\x1b]0;owned\x07\x1b[2J", NO_PROBLEM, None, "yes,0,0,0,0,0,0,0,yes,", "ready"),
]
# Two hosts have one problem with other facts, and the words hold markup. Their reports give
# remedy commands, which the page does not show: the catalog gives this check none.
VERSIONS = [("version-1", "1.1.5", 'if not exist "C:\\R&D (x86)\\jdk" echo <b>1.1.5</b>'),
            ("version-2", "<b>1.1.4</b>", 'echo "\x1b]0;hijacked\x07"')]

# Hostile files, each alone beside a sound host: the file's host is listed as not ready with
# the reason, the other host as ready, and report.py ends within TIME_LIMIT. Each: host, what
# to make (a callable given the run folder and the host's file stem), the state, the reason.
NESTED = "[" * 100000 + "]" * 100000


def write(kind, text):
    def make(run, stem):
        path = run / kind / f"{stem}.json"
        path.write_bytes(text if isinstance(text, bytes) else text.encode("utf-8"))
    return make


def fifo(run, stem):
    os.mkfifo(run / "reports" / f"{stem}.json")


def to_device(run, stem):
    (run / "reports" / f"{stem}.json").symlink_to("/dev/zero")


def folder(run, stem):
    (run / "reports" / f"{stem}.json").mkdir()


def oversized(run, stem):
    with open(run / "reports" / f"{stem}.json", "wb") as out:
        out.truncate((16 << 20) + 1)


def raw_name(name):
    def make(run, stem):
        with open(os.path.join(os.fsencode(run / "reports"), name), "wb") as out:
            out.write(NO_PROBLEM.encode())
    return make


SURROGATE = report([INCLUDE[:3] + ("x",)]).replace('"x"', '"\\ud800"')
HOSTILE = [
    ("deep-nesting", write("reports", NESTED), "report unreadable: nested too deeply"),
    ("deep-record", write("runs", '{"host": "deep-record", "reached": ' + NESTED + "}"),
     "run record unreadable: nested too deeply"),
    ("out-of-range", write("reports", report().replace('"qixRuntime": 0', '"qixRuntime": 1e999')),
     "report unreadable: not JSON: a number out of range: 1e999"),
    ("not-a-number", write("reports", report().replace('"qixRuntime": 0', '"qixRuntime": NaN')),
     "report unreadable: not JSON: NaN is not JSON"),
    ("huge-integer", write("reports", report().replace('"qixRuntime": 0',
                                                       '"qixRuntime": ' + "9" * 5000)),
     "report unreadable: not JSON: Exceeds the limit"),
    ("lone-surrogate", write("reports", SURROGATE),
     "report unreadable: a lone surrogate (\\ud800 to \\udfff) in a string"),
    ("surrogate-in-key", write("reports", report().replace('"schema"', '"\\udc00"')),
     "report unreadable: a lone surrogate"),
    ("surrogate-record", write("runs", '{"reached": true, "exitStatus": 0, "stderr": "\\udfff"}'),
     "run record unreadable: a lone surrogate"),
    ("not-utf-8", write("reports", b'{"summary": "\xff"}'),
     "report unreadable: not UTF-8 (byte 13)"),
    ("id-is-a-list", write("reports", report([INCLUDE]).replace('"jdk.include"', '["x"]')),
     "report unreadable: a check's id is a list"),
    ("lines-hold-numbers", write("reports", report([INCLUDE]).replace('"INCLUDE ', '3, "')),
     "report unreadable: check jdk.include has lines that are not text"),
    ("category-is-a-list", write("reports", report([INCLUDE]).replace('"qix-development"', '[]')),
     "report unreadable: check jdk.include has an unknown category"),
    ("not-an-object", write("reports", "[1, 2]"), "report unreadable: a list, not a JSON object"),
    ("reason-is-a-number", write("runs", '{"reached": true, "reason": 5}'),
     "run record unreadable: its reason is 5"),
    ("reached-is-text", write("runs", '{"reached": "no"}'),
     "run record unreadable: its reached is text"),
    # Exit statuses that parse, and that no process ends with (nor SQLite's integer holds).
    ("status-2-63", write("runs", '{"reached": true, "exitStatus": %d}' % 2**63),
     "run record unreadable: its exitStatus is a huge number, no process's exit status"),
    ("status-10-400", write("runs", '{"reached": true, "exitStatus": 1%s}' % ("0" * 400)),
     "run record unreadable: its exitStatus is a huge number"),
    ("status-minus-2-64", write("runs", '{"reached": true, "exitStatus": %d}' % -2**64),
     "run record unreadable: its exitStatus is a huge number"),
    ("status-2-32", write("runs", '{"reached": true, "exitStatus": %d}' % 2**32),
     "run record unreadable: its exitStatus is 4294967296, no process's exit status"),
    ("record-of-another", write("runs", '{"host": "ready", "reached": true, "exitStatus": 0}'),
     "run record unreadable: it names another host"),
    ("symlink-to-dev-zero", to_device,
     "report unreadable: not a regular file (a symbolic link)"),
    ("fifo", fifo, "report unreadable: not a regular file (a FIFO)"),
    ("folder", folder, "report unreadable: not a regular file (a folder)"),
    ("oversized", oversized, "report unreadable: larger than 16 MiB"),
    ("ws\\xff.json", raw_name(b"ws\xff.json"),
     "not a host's file name: the file name is not ASCII"),
    (".json", raw_name(b".json"), "not a host's file name: the file name is empty before .json"),
    ("a%2.json", raw_name(b"a%2.json"), "not a host's file name: the file name has characters "
     "that are not written as %XX"),
    ("%41.json", raw_name(b"%41.json"), "not a host's file name: the file name writes as %XX a "
     "character that needs none"),
    (".hidden.json", raw_name(b".hidden.json"), "not a host's file name"),
    ("x~" + "0" * 32 + ".json", raw_name(b"x~" + b"0" * 32 + b".json"),
     "not a host's file name: a shortened file name, without its host's record"),
]


def make_run(run, cases):
    (run / "reports").mkdir(parents=True)
    (run / "runs").mkdir()
    for host, text, record in cases:
        stem = host_stem(host)
        if text is not None:
            (run / "reports" / f"{stem}.json").write_text(text, encoding="utf-8")
        if isinstance(record, dict):
            record = json.dumps(dict(record, host=host))
        if record is not None:
            (run / "runs" / f"{stem}.json").write_text(record, encoding="utf-8")


def fleet_report(run, *arguments):
    start = time.monotonic()
    try:
        done = subprocess.run([sys.executable, REPORT, run, *arguments], stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, text=True, timeout=TIME_LIMIT)
    except subprocess.TimeoutExpired:
        return None, f"report.py did not end within {TIME_LIMIT} s"
    if done.returncode != 0:
        return None, f"report.py ended with status {done.returncode}:\n{done.stderr}"
    if done.stderr:
        return None, f"report.py wrote on standard error:\n{done.stderr}"
    return done.stdout, f"{time.monotonic() - start:.2f} s"


def read_csv(path):
    with open(path, newline="", encoding="utf-8") as table:
        return list(csv.reader(table))


def hosts_part(page):
    return page.split('<table class="hosts">')[1]


def check_cases(run):
    failures = []
    out, why = fleet_report(run, "--previous", run.parent / "previous")
    if out is None:
        return [why]
    rows = {line[0]: line[1:] for line in read_csv(run / "fleet.csv")}
    page = (run / "fleet.html").read_text(encoding="utf-8")
    count = len(CASES) + len(VERSIONS) + len(COMMANDS)
    headline = f"{count} hosts: 7 ready, 28 not ready, 3 not reached"
    if not out.startswith(headline):
        failures.append(f"headline: {out}")
    if len(rows) != count + 1:
        failures.append(f"fleet.csv has {len(rows) - 1} hosts, not {count}")
    hosts = hosts_part(page)
    for host, _, _, row, shown in CASES:
        cell = re.sub("[\x00-\x1f]", lambda found: f"\\x{ord(found[0]):02x}", host)
        cell = "'" + cell if cell[0] in "=+-@" else cell
        if rows.get(cell) != next(csv.reader([row])):
            failures.append(f"{host}: fleet.csv has\n  {rows.get(cell)}\nexpected\n  {row}")
        escaped = markupsafe.escape(cell.lstrip("'"))
        line = next((line for line in hosts.splitlines() if f"<td>{escaped}</td>" in line), "")
        if shown not in line:
            failures.append(f"{host}: its line on the page lacks {shown!r}:\n  {line}")
    for needed in ("<td class=\"n\">2</td><td class=\"check\"><a href=\"fleet-check-jdk.version.html\">"
                   "<code>jdk.version</code></a>",
                   "and 1 other variant on 1 host, such as &ldquo;Version is "
                   "&lt;b&gt;1.1.4&lt;/b&gt; (version: &lt;b&gt;1.1.4&lt;/b&gt;)&rdquo;",
                   # by host: the report that names jdk.include 501 times sets nothing
                   "<td class=\"n\">2</td><td class=\"check\"><a href=\"fleet-check-jdk.include"
                   ".html\"><code>jdk.include</code></a></td>"
                   "<td>INCLUDE does NOT contain c:\\jdk1.1.6\\include</td>",
                   "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
                   "style-src 'sha256-"):
        if needed not in page:
            failures.append(f"the page lacks {needed!r}")
    for unsafe in ("<svg", "<script", "pwned=1>"):
        if unsafe in page:
            failures.append(f"the page holds {unsafe!r} as markup")
    for unsafe in ("hijacked", "1.1.5&lt;/b&gt;</pre>", "rd /s /q", "\u202e", "\u2066"):
        if unsafe in page:
            failures.append(f"a command from a report, or a format character, is on the page: "
                            f"{unsafe!r}")
    for host, _, command in COMMANDS:
        name = markupsafe.escape(host.replace("\u202e", "\\u202e"))
        line = next((line for line in hosts.splitlines() if f"<td>{name}</td>" in line), "")
        shown = re.findall("<pre>(.*?)</pre>", line)
        if shown != ([command] if command else []) or "File not found \\u2066" not in line:
            failures.append(f"{host}: its line shows the commands {shown}, not {command}, or "
                            f"its words' format character is not escaped:\n  {line}")
    if rows.get("bidi\\u202etsoh") is None:
        failures.append("fleet.csv does not give the host's name with its format character "
                        "escaped")
    # The problem's remedy, with its command, once, in the row that the host's problem links to.
    command = json.loads(CHECKS.read_text())["checks"]
    command = next(check["command"] for check in command if check["id"] == "jdk.include")
    rows = [line for line in page.splitlines()
            if line.startswith("<tr id=") and "<code>jdk.include</code></th>" in line]
    host = next((line for line in page.splitlines()
                 if "<td>collected-without-record</td>" in line and "href" in line), "")
    if len(rows) != 1 or markupsafe.escape(command) not in rows[0] or \
            f'<a href="#{re.match(r"<tr id=.(p[0-9]+)", rows[0])[1]}"' not in host:
        failures.append(f"jdk.include: no remedy {command!r} that its hosts link to")
    return failures


def check_hostile(scratch):
    """Each hostile file in a run of its own, beside a sound host."""
    failures = []
    for number, (host, make, reason) in enumerate(HOSTILE):
        run = scratch / f"hostile-{number}" / "run"  # its history beside it, its own
        make_run(run, [("sound", NO_PROBLEM, {"reached": True, "exitStatus": 0})])
        make(run, host_stem(host))
        out, why = fleet_report(run)
        if out is None:
            failures.append(f"{host}: {why}")
            continue
        rows = {line[0]: line for line in read_csv(run / "fleet.csv")[1:]}
        bad = [line for name, line in rows.items() if name != "sound"]
        if (len(rows) != 2 or rows.get("sound", [""])[9] != "yes" or bad[0][0] != host
                or bad[0][9] != "no" or not bad[0][10].startswith(reason)):
            failures.append(f"{host}: fleet.csv rows\n  {list(rows.values())}\nexpected "
                            f"{host!r} not ready with {reason!r} ({why})")
        # The report's pages beside fleet.html are fleet-*.html.
        leftovers = sorted(path.name for path in run.iterdir()
                           if path.name not in ("reports", "runs", "fleet.csv", "fleet.html")
                           and not re.fullmatch(r"fleet-[a-z0-9.-]+\.html", path.name))
        if leftovers:
            failures.append(f"{host}: report.py left {leftovers} in the run")
    return failures


def check_outputs_replaced(scratch):
    """An output is written to a new file and moved into place: never written through a name
    that already exists."""
    run = scratch / "replaced"
    make_run(run, [("ready", NO_PROBLEM, None)])
    victim = scratch / "victim"
    victim.write_text("untouched")
    (run / "fleet.html").symlink_to(victim)
    out, why = fleet_report(run)
    if out is None:
        return [f"replaced: {why}"]
    if victim.read_text() != "untouched" or (run / "fleet.html").is_symlink():
        return ["fleet.html was written through the link that stood in its place"]
    return []


# Two runs by hand: each host's report before and now, and the row it must have in
# changes.csv (None: unchanged). A report of None is a host that is not in that run; "unreached"
# one that was not reached.
BEFORE_AND_NOW = [
    ("stays-ready", NO_PROBLEM, NO_PROBLEM, None),
    ("stays-not-ready", report([LIB]), report([LIB]), None),
    ("gets-worse", NO_PROBLEM, report([INCLUDE, DCE]),
     "newly not ready,ready,not ready,jdk.include gateway.config.dce-cell-directory,"),
    ("gets-better", report([LIB]), NO_PROBLEM, "newly ready,not ready,ready,,jdk.lib"),
    ("goes-dark", NO_PROBLEM, "unreached", "newly not ready,ready,not reached,,"),
    ("comes-back", "unreached", NO_PROBLEM, "newly ready,not reached,ready,,"),
    ("shifts", report([LIB, SERVERS]), report([INCLUDE, SERVERS]),
     "problems changed,not ready,not ready,jdk.include,jdk.lib"),
    ("communication-only", report([SERVERS]), report([WENDIX]),
     "problems changed,ready,ready,environment.wendix20,gateway.config.servers"),
    ("retired", report([LIB]), None, "gone,not ready,,,"),
    ("added", None, report([LIB]), "new,,not ready,,"),
    ("added-ready", None, NO_PROBLEM, "new,,ready,,"),
]


def entries(which):
    for host, *reports, _ in BEFORE_AND_NOW:
        text = reports[which]
        if text == "unreached":
            yield host, None, {"reached": False, "reason": "unreachable"}
        elif text is not None:
            yield host, text, None


def check_changes(scratch):
    failures = []
    scratch = scratch / "changes"
    older, previous, run = scratch / "older", scratch / "previous", scratch / "now"
    make_run(older, [("only-in-the-oldest", NO_PROBLEM, None)])
    make_run(previous, entries(0))
    make_run(run, entries(1))
    now = datetime.now(timezone.utc)
    for folder, age in ((older, 2000), (previous, 1000), (run, 0)):
        claim(folder, when=now - timedelta(seconds=age))
        fleet_report(folder)
    expected = [["host", "change", "before", "now", "appeared", "disappeared"]] + sorted(
        ([host] + next(csv.reader([row])) for host, _, _, row in BEFORE_AND_NOW if row),
        key=lambda row: (["newly not ready", "newly ready", "new", "gone",
                          "problems changed"].index(row[1]), row[0]))
    for arguments in (["--previous", str(previous)], ["--previous", "auto"]):
        out, why = fleet_report(run, *arguments)
        if out is None:
            failures.append(f"{arguments}: {why}")
            continue
        rows = read_csv(run / "changes.csv")
        if rows != expected:
            failures.append(f"{arguments}: changes.csv\n  {rows}\nexpected\n  {expected}")
        since = (f"since {previous}: hosts +1, ready +1, not ready +0, not reached +0; "
                 "2 newly not ready, 2 newly ready, 2 new, 1 gone, 2 problems changed")
        if since not in out:
            failures.append(f"{arguments}: the headline lacks {since!r}:\n{out}")
        page = (run / "fleet.html").read_text(encoding="utf-8")
        changes = page.split('<h2 id="changes">Changes since the previous run</h2>')[-1].split(
            "<h2")[0]
        for needed in ("2 newly not ready, 2 newly ready, 2 new, 1 gone, 2 problems changed.",
                       "<td>gets-worse</td><td class=\"state\">newly not ready</td><td>ready</td>"
                       "<td>not ready</td><td class=\"problems\"><code>jdk.include</code> <code>"
                       "gateway.config.dce-cell-directory</code> <span class=\"also\">(not "
                       "counted)</span></td><td class=\"problems\"></td>",
                       "<dt>ready</dt><dd>5<span class=\"delta\" title=\"since the previous "
                       "run\">+1</span></dd>"):
            if needed not in page:
                failures.append(f"{arguments}: the page lacks {needed!r}")
        if changes.count("<tr") != len(expected):
            failures.append(f"{arguments}: the page lists {changes.count('<tr') - 1} changes")
    # Without --previous and with no earlier run in the history (a new one here, and no run
    # beside it to keep there), nothing is compared: the comparison left by the reports above
    # goes.
    run = shutil.copytree(run, scratch / "alone" / "now")
    out, why = fleet_report(run, "--database", scratch / "new.db")
    if out is None or (run / "changes.csv").exists() or "Changes since" in (
            run / "fleet.html").read_text(encoding="utf-8"):
        failures.append(f"without --previous, the comparison stays: {why}")
    return failures


# Four runs of three hosts, the last limited to ws02: each host's reports (None: not
# reached) in each run, oldest first. Then the page of the last run, and the changes since
# each host's previous check.
HISTORY = [
    ("full-1", None, {"ws01": NO_PROBLEM, "ws02": report([LIB]), "ws03": NO_PROBLEM}),
    ("full-2", None, {"ws01": NO_PROBLEM, "ws02": report([LIB]), "ws03": report([INCLUDE])}),
    ("full-3", None, {"ws01": None, "ws02": report([LIB, INCLUDE]), "ws03": report([INCLUDE])}),
    ("limited", "ws02", {"ws02": NO_PROBLEM}),
]


def history_page(run):
    """{host: (state, checked)} of the page's hosts, and the page."""
    page = (run / "fleet.html").read_text(encoding="utf-8")
    hosts = {}
    for line in hosts_part(page).splitlines()[1:]:
        cells = re.findall(r"<td[^>]*>(.*?)</td>", line)
        if len(cells) > 10:
            hosts[cells[0]] = (cells[1], cells[10])
    return hosts, page


def check_history(scratch):
    """Runs imported out of order and with their files' times turned around: the baselines
    and the trend from their recorded starts; the page of a limited run lists every host once,
    the others "not checked since"; import again, reports collected without Ansible, retire."""
    failures, folder = [], scratch / "history"
    for day, (name, limit, reports) in enumerate(HISTORY, 1):
        make_run(folder / name, [(host, text, {"reached": False, "reason": "unreachable"}
                                  if text is None else {"reached": True, "exitStatus": int(
                                      json.loads(text)["summary"]["exitStatus"]), "stderr": ""})
                                 for host, text in reports.items()])
        (folder / name / "run.json").write_text(json.dumps(
            {"started": f"2026-12-0{day}T08:00:00.000000Z", "limit": limit}))
        stamp = time.time() - 1000 * day  # the oldest files look newest
        for path in (folder / name).rglob("*"):
            os.utime(path, (stamp, stamp))
    database = folder / "fleet.db"
    out, why = fleet_report("--import", *(folder / name for name in ("full-3", "full-1",
                                                                     "full-2")))
    imported = [line.split(": ")[-1] for line in (out or "").splitlines()]
    if imported != ["imported, 3 hosts"] * 3:
        failures.append(f"--import: {why}\n{out}")
    out, why = fleet_report("--import", folder / "full-1", "--database", database)
    if out is None or "already in the database" not in out:
        failures.append(f"--import again: {why}\n{out}")
    out, why = fleet_report(folder / "limited")
    if out is None:
        return failures + [f"the limited run: {why}"]
    hosts, page = history_page(folder / "limited")
    expected = {"ws01": ("not reached", "not checked since 2026-12-03 08:00 UTC"),
                "ws02": ("ready", "in this run"),
                "ws03": ("not ready", "not checked since 2026-12-03 08:00 UTC")}
    if hosts != expected:
        failures.append(f"the limited run's page lists\n  {hosts}\nexpected\n  {expected}")
    changes = read_csv(folder / "limited" / "changes.csv")
    if changes[1:] != [["ws02", "newly ready", "not ready", "ready", "",
                        "jdk.lib jdk.include"]]:
        failures.append(f"changes since each host's previous check: {changes}")
    trend = re.search(r'<polyline[^>]*points="([^"]*)"><title>ready: ([^<]*)</title>', page)
    if not trend or trend[2] != "2, 1, 0, 1" or len(trend[1].split()) != 4:
        failures.append(f"the trend of ready hosts: {trend and trend.groups()}")
    for words in ('<dt>hosts</dt><dd>3<span class="delta" title="since the previous run">+0',
                  "2 hosts not checked in this run"):
        if words not in page:
            failures.append(f"the limited run's page lacks {words!r}")

    # Reports collected without Ansible: a shared folder of COMPUTERNAME.json, newer.
    shared = folder / "shared"
    (shared / "reports").mkdir(parents=True)
    (shared / "reports" / "WS04.json").write_text(
        NO_PROBLEM.replace('{"schema": 1,', '{"schema": 1, "started": "2026-12-09T07:00:00Z",'))
    # Its start is when its report arrived, not what the report says.
    out, why = fleet_report("--import", shared, "--database", database)
    db = sqlite3.connect(database)
    if out is None or db.execute("SELECT started != '2026-12-09T07:00:00.000000Z', source "
                                 "FROM runs WHERE name = 'shared'").fetchall() != [(1, "shared")]:
        failures.append(f"the shared folder's import: {why}\n{out}")
    out, why = fleet_report("--retire", "ws01", "--database", database)
    if out is None or db.execute("SELECT retired IS NOT NULL FROM hosts WHERE name = 'ws01'"
                                 ).fetchone() != (1,):
        failures.append(f"--retire ws01: {why}\n{out}")
    db.close()
    out, why = fleet_report("--retire", "ws99", "--database", database)
    if out is not None or "ws99: not retired: no host of that name" not in why:
        failures.append(f"--retire of a host that is not known: {why}\n{out}")
    fleet_report(folder / "limited")
    hosts, _ = history_page(folder / "limited")
    if sorted(hosts) != ["ws02", "ws03"]:  # ws01 retired; WS04 came after this run
        failures.append(f"after retiring ws01, the limited run's page lists {sorted(hosts)}")
    return failures


# Profiles and waivers. The problems of one report: the runtime, the development and a
# communication category's.
POLICY_REPORT = report([("jdk.installed", "problem", "qix-runtime", "Not installed"),
                        ("ide.installed", "problem", "qix-development", "Not installed"),
                        ("gateway.installed", "problem", "lum-communication", "Not installed")])
DEV_ONLY = report([("ide.installed", "problem", "qix-development", "Not installed"),
                   ("gateway.installed", "problem", "lum-communication", "Not installed")])
DAY = "2030-06-15"


def waiver(check="jdk.installed", **fields):
    return dict({"check": check, "reason": "accepted", "until": DAY}, **fields)


# Host, report, record's profile and waivers, and what it is as of the day before the waiver's
# day, that day and the day after: (state, waived, expired, unused) each. Where all three are
# the same, one.
POLICIES = [
    ("default", POLICY_REPORT, {}, ("not ready", [], [], [])),
    ("runtime-only-with-sdk-problems", DEV_ONLY, {"requires": ["runtime"]},
     ("ready", [], [], [])),
    ("nothing-required", POLICY_REPORT, {"requires": []}, ("ready", [], [], [])),
    ("lum-required", DEV_ONLY, {"requires": ["lum"]}, ("not ready", [], [], [])),
    ("default-named", DEV_ONLY, {"requires": ["development", "runtime"]},
     ("not ready", [], [], [])),
    ("runtime-waived", POLICY_REPORT, {"requires": ["runtime"], "waivers": [waiver()]},
     ("ready", ["jdk.installed"], [], []), ("ready", ["jdk.installed"], [], []),
     ("not ready", [], ["jdk.installed"], [])),
    # A waiver of a category that does not count is still a waiver.
    ("both-waived", POLICY_REPORT, {"waivers": [waiver(), waiver("ide.installed",
                                                                 until="2030-06-14")]},
     ("ready", ["jdk.installed", "ide.installed"], [], []),
     ("not ready", ["jdk.installed"], ["ide.installed"], []),
     ("not ready", [], ["jdk.installed", "ide.installed"], [])),
    ("unused", NO_PROBLEM, {"waivers": [waiver(ref="T-1")]}, ("ready", [], [], ["jdk.installed"])),
    # No usable report: its waivers are kept, judged by none.
    ("unreached", None, {"reached": False, "reason": "gone", "waivers": [waiver()]},
     ("not reached", [], [], [])),
]
# A record's profile or waivers that the role never writes: its host's reason.
BAD_POLICIES = [
    ({"waivers": [waiver("jdk.nothing")]}, "its waiver 1 names no check of the catalog"),
    ({"waivers": [waiver(until="2030-02-30")]}, "its waiver 1's until is not a day"),
    ({"waivers": [waiver(until="2030-6-15")]}, "its waiver 1's until is not a day"),
    ({"waivers": [waiver(until=20300615)]}, "its waiver 1's until is 20300615"),
    ({"waivers": [{"check": "jdk.installed", "until": DAY}]}, "its waiver 1 has no reason"),
    ({"waivers": [waiver(reason=" \t")]}, "its waiver 1 gives no reason"),
    ({"waivers": [waiver(reason=["a"])]}, "its waiver 1's reason is a list"),
    ({"waivers": [waiver(ref=5)]}, "its waiver 1's ref is 5"),
    ({"waivers": [waiver(extra="x")]}, "its waiver 1 is not an object of check, reason"),
    ({"waivers": [waiver()] * 201}, "its waivers are not a list of at most 200"),
    ({"waivers": {"check": "jdk.installed"}}, "its waivers are not a list"),
    ({"requires": ["sdk"]}, "its requires is not a list of the categories runtime, "),
    ({"requires": "runtime"}, "its requires is not a list"),
]


def policy_record(case, report_text):
    record = {"reached": True, "exitStatus": json.loads(report_text)["summary"]["exitStatus"],
              "stderr": ""} if report_text else {}
    return dict(record, **case)


def judged(result):
    return (result.state, *(result.waivers_in(status) for status in ("waived", "expired",
                                                                     "unused")))


def check_policies(scratch):
    """Profiles and waivers: each host's readiness and waivers the day before a waiver's day,
    on it and after it; records that give what the role never writes; fleet.csv, the page
    and fleet.db of runs on those days, the changes between them, the page as of the older
    run written again later, and --fail-when."""
    import report as fleet  # noqa: E402 (report.py, in-process for the table of cases)
    failures, run = [], scratch / "policies" / "cases"
    make_run(run, [(host, text, policy_record(case, text))
                   for host, text, case, *_ in POLICIES] +
             [(f"bad-{number}", NO_PROBLEM, policy_record(case, NO_PROBLEM))
              for number, (case, _) in enumerate(BAD_POLICIES)])
    for number, day in enumerate(("2030-06-14", DAY, "2030-06-16")):
        got = {host.host: host for host in fleet.read_run(run, day)}
        for host, _, _, *expected in POLICIES:
            if judged(got[host]) != expected[min(number, len(expected) - 1)]:
                failures.append(f"{host} as of {day}: {judged(got[host])}, expected "
                                f"{expected[min(number, len(expected) - 1)]}")
        for case_number, (case, reason) in enumerate(BAD_POLICIES):
            result = got[f"bad-{case_number}"]
            if not result.reason.startswith("run record unreadable: " + reason):
                failures.append(f"record {case}: reason {result.reason!r}, expected {reason!r}")
    if got["unreached"].waivers != (fleet.model.Waiver("jdk.installed", "accepted", DAY),):
        failures.append(f"a host not reached lost its waivers: {got['unreached']}")

    # Runs on three days, one host: no waiver yet, waived, expired. Each judged as of the day
    # its run.json says it started, whatever the clock says when its report is written.
    days = [("before", "2030-06-13", []), ("waived", DAY, [waiver(
        reason="<b>JDK</b> \u202eref", ref="CHG-7")]), ("expired", "2030-06-16", [waiver()])]
    parent = scratch / "policies" / "days"
    for name, day, waivers in days:
        make_run(parent / name, [("ws01", POLICY_REPORT, policy_record(
            {"requires": ["runtime"], "waivers": waivers}, POLICY_REPORT)),
                                 ("ws02", NO_PROBLEM, policy_record({}, NO_PROBLEM))])
        claim(parent / name, when=datetime.strptime(day, "%Y-%m-%d").replace(
            tzinfo=timezone.utc))
        out, why = fleet_report(parent / name)
        if out is None:
            return failures + [f"the run of {day}: {why}"]
    rows = {name: {row[0]: row for row in read_csv(parent / name / "fleet.csv")}
            for name, _, _ in days}
    header = rows["waived"]["host"]
    if header[-4:] != ["requires", "waived", "waiver_expired", "waiver_unused"]:
        failures.append(f"fleet.csv's header with waivers: {header}")
    expected = {"before": ["no", "runtime", "", "", ""],
                "waived": ["yes", "runtime", "jdk.installed", "", ""],
                "expired": ["no", "runtime", "", "jdk.installed", ""]}
    for name, cells in expected.items():
        got = rows[name]["ws01"][header.index("ready"):header.index("reason")] + \
            rows[name]["ws01"][-4:]
        if got != cells or rows[name]["ws02"][-4:] != ["runtime development", "", "", ""]:
            failures.append(f"fleet.csv of the run {name}: {rows[name]}")
    changes = {name: read_csv(parent / name / "changes.csv")[1:] for name, _, _ in days[1:]}
    if changes != {"waived": [["ws01", "newly waived", "not ready", "ready", "", ""]],
                   "expired": [["ws01", "waiver expired", "ready", "not ready", "", ""]]}:
        failures.append(f"changes.csv of the runs waived and expired: {changes}")
    db = sqlite3.connect(parent / "fleet.db")
    kept = db.execute("SELECT u.name, r.requires, r.waivers FROM results r JOIN runs u "
                      "ON u.id = r.run JOIN hosts h ON h.id = r.host WHERE h.name = 'ws01' "
                      "ORDER BY u.started").fetchall()
    db.close()
    statuses = [(name, requires, [item["status"] for item in json.loads(waivers or "[]")])
                for name, requires, waivers in kept]
    if statuses != [("before", "qix-runtime", []), ("waived", "qix-runtime", ["waived"]),
                    ("expired", "qix-runtime", ["expired"])]:
        failures.append(f"fleet.db keeps ws01's results as {statuses}")
    # The page as of the run of the waiver's day, written again days later: as it was.
    page = (parent / "waived" / "fleet.html").read_text(encoding="utf-8")
    os.environ["PREREQ_FLEET_NOW"] = "2031-01-01T00:00:00Z"
    try:
        out, why = fleet_report(parent / "waived")
    finally:
        del os.environ["PREREQ_FLEET_NOW"]
    again = (parent / "waived" / "fleet.html").read_text(encoding="utf-8")
    if out is None or again != page:
        failures.append(f"the page as of the run of the waiver's day, written again: {why}")
    for words in ('waived: <a href="#p', '"><code>jdk.installed</code></a> until 2030-06-15 '
                  "(&lt;b&gt;JDK&lt;/b&gt; \\u202eref, CHG-7)</div>",
                  "requires QIX Runtime", "<td>for 1 of 2 hosts</td>",
                  "A host with a profile is ready by its own categories alone"):
        if words not in page:
            failures.append(f"the page of the waiver's day lacks {words!r}")
    hosts = hosts_part(page)
    if "jdk.installed</code></a> <a" in hosts or "waiver expired, counts again" in page:
        failures.append("the page lists a waived problem among the host's problems")
    if "waiver expired, counts again: " not in (parent / "expired" / "fleet.html").read_text():
        failures.append("the page of the day after does not say the waiver expired")

    # A folder of reports without run.json is judged as of the controller's day now.
    shared = scratch / "policies" / "shared"
    make_run(shared, [("ws01", DEV_ONLY, policy_record(
        {"requires": ["runtime"], "waivers": [waiver("gateway.installed")]}, DEV_ONLY))])
    for now, expected in (("2030-06-15T23:59:59Z", ["yes", "gateway.installed", ""]),
                          ("2030-06-16T00:00:00Z", ["yes", "", "gateway.installed"])):
        done = subprocess.run([sys.executable, REPORT, shared], capture_output=True, text=True,
                              env=dict(os.environ, PREREQ_FLEET_NOW=now))
        header, row = read_csv(shared / "fleet.csv")
        if done.returncode != 0 or [row[header.index(column)] for column in (
                "ready", "waived", "waiver_expired")] != expected:
            failures.append(f"a run without run.json at {now}: {row} {done.stderr}")

    # The records that run_folder.py writes from what the role registered: the profile and
    # waivers as given; a policy that is not the role's own makes its host failed.
    recorded = scratch / "policies" / "recorded"
    make_run(recorded, [])
    given = {"requires": ["runtime"], "waivers": [waiver()]}
    hosts = [{"host": host, "policy": policy, "run": {"rc": 0, "stdout": NO_PROBLEM}}
             for host, policy in (("given", base64.b64encode(json.dumps(given).encode()).decode()),
                                  ("garbage", "{{ not base64 }}"),
                                  ("a-list", base64.b64encode(b"[1]").decode()))]
    subprocess.run([sys.executable, ROOT / "fleet" / "run_folder.py", "record", recorded],
                   input=json.dumps(hosts), text=True, capture_output=True)
    records = {path.stem: json.loads(path.read_text()) for path in (recorded / "runs").iterdir()}
    if {key: records.get("given", {}).get(key) for key in given} != given or any(
            "prereq_policy" not in records.get(host, {}).get("reason", "")
            for host in ("garbage", "a-list")):
        failures.append(f"run_folder.py record wrote {records}")

    # --fail-when: the status and the line, after the report is written.
    failing = scratch / "policies" / "failing"
    make_run(failing, [("ready", NO_PROBLEM, None), ("not-ready", POLICY_REPORT, None),
                       ("failed", None, {"reached": True, "reason": "timed out after 5 s"}),
                       ("unreached", None, {"reached": False, "reason": "gone"})])
    for when, status, said in (
            ("never", 0, None), ("not-ready", 3, "not-ready: 2 of the run's 4 hosts not ready"),
            ("not-reached", 3, "not-reached: 1 of the run's 4 hosts not reached"),
            ("both", 3, "both: 3 of the run's 4 hosts not ready or not reached")):
        (failing / "fleet.html").unlink(missing_ok=True)
        done = subprocess.run([sys.executable, REPORT, failing, "--fail-when", when],
                              capture_output=True, text=True)
        last = done.stdout.splitlines()[-1] if done.stdout else ""
        if done.returncode != status or (said and last != f"prereq_fail_when {said}") or \
                not (failing / "fleet.html").is_file():
            failures.append(f"--fail-when {when}: status {done.returncode}, last line {last!r}")
    return failures


# Runs side by side, for the choice of a run's baseline: name, start (seconds before "now";
# None: no run.json), what it was limited to, its hosts, and what else is done to it.
def reports_file(run):
    shutil.rmtree(run / "reports")
    (run / "reports").write_text("not a folder")


def broken_start(run):
    (run / "run.json").write_text('{"started": "yesterday"}')


def rewritten(run):
    fleet_report(run)  # its fleet.csv is now the newest file of all


RUNS = [
    ("a-full-run", 500, None, ["ws1", "ws2"], None),
    ("b-rewritten-older", 900, None, ["ws1", "ws2"], rewritten),
    ("c-limited", 300, "ws1", ["ws1"], None),
    ("d-later", -100, None, ["ws1", "ws2"], None),
    ("e-reports-a-file", 200, None, ["ws1", "ws2"], reports_file),
    ("f-start-unreadable", 150, None, ["ws1", "ws2"], broken_start),
    ("g-no-start", None, None, ["ws1", "ws2"], None),
    ("h-limited-later", 100, "ws2", ["ws2"], None),
]
# The run, its start and limit, its hosts, and the run it must be compared with.
BASELINES = [
    ("now", 0, None, ["ws1", "ws2", "ws3-added"], "a-full-run"),
    ("now", 0, "ws1", ["ws1"], "c-limited"),
    ("now", 0, "ws2", ["ws2"], "h-limited-later"),
    ("now", 700, None, ["ws1", "ws2"], "b-rewritten-older"),
    ("now", 1000, None, ["ws1", "ws2"], None),
    ("now", None, None, ["ws1", "ws2"], "d-later"),  # made by hand: the newest
]
PASSED_OVER = ["e-reports-a-file passed over: its reports cannot be listed: Not a directory",
               "f-start-unreadable passed over: its run.json gives no start time",
               "g-no-start passed over: it has no run.json"]


def check_baselines(scratch):
    """A run is compared with the newest run beside it that started before it and checked its
    hosts, whatever the files' times; runs that cannot be read are passed over, saying so.
    report.py --previous auto chooses it."""
    failures = []
    now = datetime.now(timezone.utc)
    for number, (name, age, limit, hosts, expected) in enumerate(BASELINES):
        parent = scratch / f"baselines-{number}"
        for other, other_age, other_limit, other_hosts, change in RUNS + [
                (name, age, limit, hosts, None)]:
            run = parent / other
            make_run(run, [(host, NO_PROBLEM, None) for host in other_hosts])
            if other_age is not None:
                claim(run, other_limit, now - timedelta(seconds=other_age))
            if change:
                change(run)
        run = parent / name
        # The playbook compares each host with its own previous check in the fleet's
        # history instead (check_history); --previous auto chooses a folder.
        for command in ([sys.executable, REPORT, run, "--previous", "auto"],):
            done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                  text=True, timeout=TIME_LIMIT)
            since = re.search(r"^since (.*): ", done.stdout, re.M)
            chosen = since and Path(since[1]).name
            missing = [line for line in PASSED_OVER if line not in done.stdout]
            if done.returncode != 0 or done.stderr or chosen != expected or missing:
                failures.append(f"{command[1].name} for {name} started {age} s before, "
                                f"limited to {limit}: compared with {chosen}, expected "
                                f"{expected}; status {done.returncode}; lacks {missing}:\n"
                                f"{done.stdout}{done.stderr}")
    return failures


def check_start(scratch):
    """Runs started in the same second each get a folder of their own, with their start in it;
    of two runs given the same folder, one gets it; a folder that is no run gets no report."""
    failures, tool = [], ROOT / "fleet" / "run_folder.py"
    parent = scratch / "started"
    now = datetime.now(timezone.utc)
    for second in range(3):  # this second's name and the next ones' are taken already
        (parent / (now + timedelta(seconds=second)).strftime("%Y%m%dT%H%M%SZ")).mkdir(
            parents=True)

    def start(*arguments):
        return [subprocess.Popen([sys.executable, tool, "start", *arguments],
                                 stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, text=True) for _ in range(3)]

    done = [(process.communicate(), process.returncode) for process in start("--in", parent)]
    folders = {Path(out.strip()) for (out, _), status in done if status == 0}
    if len(folders) != 3 or not all((folder / "run.json").is_file() and
                                    (folder / "runs").is_dir() for folder in folders):
        failures.append(f"three runs started at once: {done}")
    # A fleet report asked for a folder that is no run: refused, nothing written.
    (parent / "no-run").mkdir()
    refused = subprocess.run([sys.executable, tool, "report", parent / "no-run"],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if refused.returncode == 0 or "is not a run" not in refused.stderr or any(
            (parent / "no-run").iterdir()):
        failures.append(f"a fleet report of a folder that is no run: {refused}")
    done = [(process.communicate(), process.returncode) for process in start(parent / "one")]
    if sorted(status for _, status in done) != [0, 1, 1] or not all(
            "holds another run's files" in err for (_, err), status in done if status):
        failures.append(f"three runs started into one folder: {done}")
    return failures


def check_readers(run):
    """A run of many hosts is read by processes side by side: the same results as one process
    reads, and a reader killed halfway (as by the system when memory runs out) costs a line
    saying so, never a host, nor a wait without end."""
    import report as fleet  # noqa: E402 (report.py, in-process to count its readers)
    day, failures = "2030-06-15", []
    alone = fleet.read_run(run, day)
    parent, read_host = os.getpid(), fleet.read_host
    victim = alone[len(alone) // 2].host

    def killed(name, *arguments):
        if name == victim and os.getpid() != parent:
            os.kill(os.getpid(), signal.SIGKILL)
        return read_host(name, *arguments)

    saved = fleet.PARALLEL_FROM, fleet.READ_PART, fleet.READERS
    fleet.PARALLEL_FROM, fleet.READ_PART, fleet.READERS = 1, 3, 2
    try:
        for case, reader, line in (("side by side", read_host, ""),
                                   ("a reader killed", killed, "ended abruptly")):
            fleet.read_host, said = reader, io.StringIO()
            with contextlib.redirect_stderr(said):
                got = fleet.read_run(run, day)
            if got != alone:
                failures.append(f"{case}: the hosts read are not those one process reads")
            if line not in said.getvalue() or said.getvalue().count("\n") != bool(line):
                failures.append(f"{case}: standard error {said.getvalue()!r}")
    finally:
        fleet.read_host = read_host
        fleet.PARALLEL_FROM, fleet.READ_PART, fleet.READERS = saved
    return failures


def check_names():
    """File names from host names: reversible, inside the folder, one per host."""
    failures = []
    for name, stem in (("a" * 201, "a" * 160 + "~" + hashlib.sha256(b"a" * 201).hexdigest()[:32]),
                       ("\u00e9" * 34, "%C3%A9" * 26 + "%C3~" +
                        hashlib.sha256("\u00e9".encode() * 34).hexdigest()[:32]),
                       ("ws01", "ws01"), ("../../../escape-host", "%2E.%2F..%2F..%2Fescape-host"),
                       (".json", "%2Ejson"), ("a b/c\\d", "a%20b%2Fc%5Cd"),
                       ("\u00e9", "%C3%A9"), ("-x_y.z", "-x_y.z"), ("..", "%2E.")):
        if host_stem(name) != stem:
            failures.append(f"{name!r}: stem {host_stem(name)!r}, expected {stem!r}")
        elif "~" not in stem and (host_name(stem) != name or host_name(stem.encode()) != name):
            failures.append(f"{stem!r} gives back {host_name(stem)!r}, not {name!r}")
    return failures


def main():
    if markupsafe is None:
        if os.environ.get("PREREQ_REQUIRE_FLEET") == "1":
            sys.exit("FAIL: PREREQ_REQUIRE_FLEET=1, but Jinja2 is not installed")
        print("skipped: Jinja2 is not installed (Debian: python3-jinja2)")
        return
    keep = Path(sys.argv[1]) if len(sys.argv) > 1 else None
    with tempfile.TemporaryDirectory() as scratch:
        scratch = Path(scratch)
        base = keep or scratch / "kept"
        if keep:
            shutil.rmtree(keep, ignore_errors=True)
        make_run(base / "run", [case[:3] for case in CASES] + [
            (host, report([("jdk.version", "problem", "qix-runtime", f"Version is {version}")],
                          more={"jdk.version": {"facts": {"version": version},
                                                "remedy": {"text": "t", "command": command,
                                                           "lines": []}}}),
             None) for host, version, command in VERSIONS] +
                 [(host, feature_report(folder), None) for host, folder, _ in COMMANDS])
        # The previous run: everything ready then, and one host since gone.
        make_run(base / "previous", [(case[0], NO_PROBLEM, None) for case in CASES[:3]] +
                 [("retired", NO_PROBLEM, None)])
        failures = (check_names() + check_cases(base / "run") + check_hostile(scratch) +
                    check_outputs_replaced(scratch) + check_changes(scratch) +
                    check_baselines(scratch) + check_start(scratch) + check_history(scratch) +
                    check_policies(scratch) + check_readers(base / "run"))
    if failures:
        sys.exit("FAIL: " + "\n".join(failures))
    print(f"fleet report ok: {len(CASES) + len(VERSIONS) + len(COMMANDS)} hosts, "
          f"{len(HOSTILE)} hostile files, "
          f"{len(BEFORE_AND_NOW)} hosts compared with an earlier run, {len(BASELINES)} "
          f"baselines chosen, {len(POLICIES)} profiles and waivers on three days, "
          f"{len(BAD_POLICIES)} records refused")


if __name__ == "__main__":
    main()
