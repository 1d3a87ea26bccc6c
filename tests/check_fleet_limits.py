#!/usr/bin/env python3
"""fleet/report.py against what one host, or a damaged fleet.db, could do to every later run:
a report of 100,000 problems, each with a long command, and a large report that is no report,
kept within the limits per host, what is over them as a count; values that parse and then
do not hold (a 30 February, exit statuses beyond 64 bits); a fleet.db with damaged values,
each its host's reason, or damaged so that it cannot be read, the page then of the run alone
with one line; a full disk said as such; a page that cannot be written, one line.

    check_fleet_limits.py
"""
import os
import random
import shutil
import sqlite3
import subprocess
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "fleet"))
sys.path.insert(0, str(Path(__file__).resolve().parent))
import history  # noqa: E402
import model  # noqa: E402
import report as fleet_report  # noqa: E402
from check_fleet_report import (NO_PROBLEM, REPORT, TIME_LIMIT, make_run,  # noqa: E402
                                markupsafe, read_csv, report)

failures = []


def fail(message):
    failures.append(message)


def run_report(*arguments):
    """(status, stdout, stderr) of report.py."""
    try:
        done = subprocess.run([sys.executable, REPORT, *map(str, arguments)],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                              timeout=TIME_LIMIT)
    except subprocess.TimeoutExpired:
        return None, "", f"did not end within {TIME_LIMIT} s"
    return done.returncode, done.stdout, done.stderr


def flood(count, command="", facts=""):
    """A report of `count` LUM communication problems (so still ready), each with a remedy
    command `command` and facts {"path": `facts`} when they are given."""
    text = report([(f"gateway.flood-{number}", "problem", "lum-communication", "x")
                   for number in range(count)])
    return text.replace('"lines": ["x"]', '"lines": ["x"]' + (
        f', "remedy": {{"text": "t", "command": "{command}", "lines": []}}' if command else "") + (
        f', "facts": {{"path": "{facts}"}}' if facts else ""))


def check_limits(scratch):
    """Two runs of a host with 100,000 problems, one with 3,000 commands of 4,000 characters,
    one with 40 problems each with facts of 300,000 characters and one whose report is 1 MiB of
    random bytes: the page and the database stay small, the page of the second run alone too
    (compared with the first); the page says how many were not kept."""
    database, sizes = scratch / "fleet.db", []
    for number in (1, 2):
        run = scratch / f"limits-{number}"
        make_run(run, [("flood", flood(100000), None), ("sound", NO_PROBLEM, None),
                       ("commands", flood(3000, "c" * 4000), None),
                       ("facts", flood(40, facts="f" * 300_000), None)])
        (run / "reports" / "random.json").write_bytes(random.Random(number).randbytes(1 << 20))
        status, out, err = run_report(run, "--database", database,
                                      *(["--previous", scratch / "limits-1"] * (number == 2)))
        if status != 0 or err:
            return fail(f"limits, run {number}: status {status}\n{out}{err}")
        sizes.append(database.stat().st_size)
        page = (run / "fleet.html").read_text(encoding="utf-8")
        if "and 99,950 more problems, not kept" not in page or len(page) > 100_000:
            fail(f"limits, run {number}: a page of {len(page)} characters, or without the "
                 "problems not kept")
    growth = sizes[1] - sizes[0]
    db = sqlite3.connect(database)
    # The same reports in both runs: a host's result is kept once, for the two runs; the
    # random report, too large to keep, differs (and so does the reason it is no report), but
    # is kept once as its size.
    kept = db.execute("SELECT COUNT(*) FROM findings f JOIN results r ON r.id = f.result "
                      "JOIN hosts h ON h.id = r.host WHERE h.name = 'flood'").fetchone()[0]
    reports = db.execute("SELECT b.size, LENGTH(b.body), COUNT(*) FROM results s "
                         "JOIN bodies b ON b.id = s.report JOIN hosts h ON h.id = s.host "
                         "WHERE h.name = 'random' GROUP BY b.id").fetchall()
    db.close()
    if growth > 100_000 or kept != 51 or reports != [(1 << 20, 0, 2)]:
        fail(f"limits: the second run adds {growth} bytes to fleet.db; {kept} findings of the "
             f"host with 100,000 problems; the random report kept as {reports}")


def check_values(scratch):
    """A report's start that matches the pattern and is no time there was."""
    shared = scratch / "shared"
    (shared / "reports").mkdir(parents=True)
    (shared / "reports" / "WS01.json").write_text(
        NO_PROBLEM.replace('{"schema": 1,', '{"schema": 1, "started": "2026-02-30T00:00:00Z",'))
    status, out, err = run_report(shared)
    if status != 0 or err:
        fail(f"a report started on 30 February: status {status}\n{out}{err}")


# Damage done to fleet.db after two runs, then a third run's report: what the database is made
# to hold, and the line the page must show for ws-old (the host the third run does not check),
# or None when the page is of the run alone, with one line on standard error.
DAMAGE = [
    ("facts that are not JSON", "UPDATE texts SET text = '{\"path\": ' WHERE text LIKE '{%'",
     "its result in fleet.db is damaged: the facts of jdk.lib are not JSON"),
    ("text in a figure", "UPDATE results SET qix_development = 'many'",
     "its result in fleet.db is damaged: its counts are not counts of its state"),
    ("a host name as a blob", "UPDATE hosts SET name = X'ff003c623e' WHERE name = 'ws-old'",
     "its result in fleet.db is damaged: its name is a blob"),
    ("a state of its own", "UPDATE results SET state = '<b>gone</b>'",
     "its result in fleet.db is damaged: its state is text"),
    ("a count not kept that is none", "INSERT INTO findings (result, position, check_id, "
     "outcome, words) SELECT r.id, 99, t.id, 'not kept', t.id FROM results r, texts t "
     "WHERE t.text = 'jdk.lib'", "its result in fleet.db is damaged: a count of what was"),
    ("waivers that are not JSON", "UPDATE results SET waivers = '[{\"check\": '",
     "its result in fleet.db is damaged: its waivers are not waivers"),
    ("a waiver of its own keys", "UPDATE results SET waivers = '[{\"check\": \"jdk.lib\", "
     "\"until\": 5}]'", "its result in fleet.db is damaged: its waivers are not waivers"),
    ("a profile of no category", "UPDATE results SET requires = '<b>all</b>'",
     "its result in fleet.db is damaged: its profile names what is no category"),
    ("NULLs in the history", "UPDATE results SET changes = NULL", None),
    ("text in the trend", "UPDATE trend SET ready = 'x'", None),
    ("a start that is no time", "UPDATE runs SET started = X'00'", None),
]


def flipped(path):
    data = bytearray(path.read_bytes())
    for offset in range(100, len(data), 97):
        data[offset] ^= 0x5a
    path.write_bytes(bytes(data))


def check_damage(scratch):
    sound = scratch / "sound"
    for day, hosts in ((1, ["ws-old", "ws-new"]), (2, ["ws-new"])):
        make_run(sound / f"run-{day}", [(host, report([(
            "jdk.lib", "problem", "qix-development", "LIB is wrong")], more={
                "jdk.lib": {"facts": {"path": "C:\\jdk\\lib"}}}), None) for host in hosts])
        run_report(sound / f"run-{day}")
    for number, (what, statement, line) in enumerate(DAMAGE + [("flipped bytes", flipped, None)]):
        folder = scratch / f"damage-{number}"
        shutil.copytree(sound, folder)
        database = folder / "fleet.db"
        if callable(statement):
            statement(database)
        else:
            db = sqlite3.connect(database)
            db.execute(statement)
            db.commit()
            db.close()
        run = folder / "run-3"
        make_run(run, [("ws-new", NO_PROBLEM, None)])
        status, out, err = run_report(run)
        page = run / "fleet.html"
        page = page.read_text(encoding="utf-8") if page.exists() else ""
        if status is None or "Traceback" in err or not page:
            fail(f"{what}: status {status}, no page or a traceback:\n{out}{err}")
        elif line is not None:
            every = page.split('<table class="hosts">')[-1]
            found = [row for row in every.splitlines() if "<td>ws-new</td>" not in row and
                     markupsafe.escape(line) in row]
            if status != 0 or err or len(found) != 1 or "ready" not in page:
                fail(f"{what}: status {status}, the page's line for ws-old lacks {line!r}:\n"
                     f"{err}{out}")
        elif status != 1 or len(err.splitlines()) != 1 or "not checked since" in page or \
                read_csv(run / "fleet.csv")[1][0] != "ws-new":
            fail(f"{what}: status {status}, not one line and the page of the run alone:\n"
                 f"{err}{out}")


def check_full_disk(scratch):
    """A full disk while a run is written: SQLite's own error, said as "disk full"."""
    db = history.connect(scratch / "full.db")
    pages = db.execute("PRAGMA page_count").fetchone()[0]
    db.execute(f"PRAGMA max_page_count = {pages + 2}")
    raw = os.urandom(200_000)
    host = model.Result("a", reason="x", report=model.Received(len(raw), raw=raw))
    try:
        history.add_run(db, model.Run("r", "2026-12-01T00:00:00.000000Z", "shared"), [host])
        fail("a full disk: the run was written")
    except sqlite3.Error as error:
        if error.sqlite_errorcode != sqlite3.SQLITE_FULL or \
                fleet_report.history_failure(error) != "disk full":
            fail(f"a full disk: {error!r}")


def check_page_unwritable(scratch):
    run = scratch / "unwritable"
    make_run(run, [("ws01", NO_PROBLEM, None)])
    (run / "fleet.html" / "in-the-way").mkdir(parents=True)
    status, out, err = run_report(run)
    expected = f"report.py: {run / 'fleet.html'} cannot be written: Is a directory"
    if status != 1 or err.strip() != expected:
        fail(f"a page that cannot be written: status {status}\n{out}{err}")


def main():
    if markupsafe is None:
        if os.environ.get("PREREQ_REQUIRE_FLEET") == "1":
            sys.exit("FAIL: PREREQ_REQUIRE_FLEET=1, but Jinja2 is not installed")
        print("skipped: Jinja2 is not installed (Debian: python3-jinja2)")
        return
    with tempfile.TemporaryDirectory(prefix="prereq-fleet-limits-") as scratch:
        scratch = Path(scratch)
        check_limits(scratch)
        check_values(scratch)
        check_damage(scratch)
        check_full_disk(scratch)
        check_page_unwritable(scratch)
    if failures:
        sys.exit("FAIL: " + "\n".join(failures))
    print(f"fleet limits ok: 100,000 problems and a random report twice, {len(DAMAGE) + 1} "
          "damaged databases, a full disk, a page that cannot be written")


if __name__ == "__main__":
    main()
