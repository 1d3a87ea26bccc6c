#!/usr/bin/env python3
"""fleet/report.py keeping runs in the fleet's history: when a run took place, runs kept late,
imports and retirement.

    check_fleet_runs.py

A report's own clock decides nothing: a shared folder whose report says it started in 9999 is
a new run each time a report in it changes, at the controller's time, and the host is named as
one whose clock is not believed. A run whose fleet report could not keep it is kept by the next
fleet report beside it, in order of its start. --import takes only runs, identified by what
they hold, and reads one at a time; anything else is refused in one line and changes nothing.
--retire names hosts as they are or as the page shows them, whatever argv can carry, reports
each name it cannot retire and retires the rest, and refuses another program's database.
Prints "skipped: ..." without Jinja2.
"""
import contextlib
import io
import json
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import tracemalloc
from datetime import datetime, timedelta, timezone
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
REPORT = ROOT / "fleet" / "report.py"
sys.path.insert(0, str(ROOT / "fleet"))
import page  # noqa: E402
from hostfile import host_stem  # noqa: E402
from runs import claim  # noqa: E402

TIME_LIMIT = 20  # seconds for one run of report.py
SUMMARY = {"qixRuntime": 0, "qixDevelopment": 0, "lumCommunication": 0, "sovCommunication": 0,
           "appcCommunication": 0, "fixable": 0, "exitStatus": 0}
failures = []


def fail(message):
    failures.append(message)


def report(problems=0, **fields):
    """A checker's report with `problems` QIX Development problems, and `fields` beside."""
    checks = [{"id": f"jdk.check-{number}", "outcome": "problem", "category": "qix-development",
               "fixable": False, "lines": [f"check {number} is wrong"]}
              for number in range(problems)]
    return json.dumps({"schema": 1, **fields, "options": {"fixProblems": False},
                       "sections": [{"id": "jdk", "checks": checks}],
                       "summary": dict(SUMMARY, qixDevelopment=problems, exitStatus=problems)})


def make_run(folder, reports, start=None, records=True):
    """A run folder holding `reports` ({host: report text}), with a run.json started `start`
    (None: none) and a record per host when `records`."""
    (folder / "reports").mkdir(parents=True)
    if records:
        (folder / "runs").mkdir()
    for host, text in reports.items():
        stem = host_stem(host)
        (folder / "reports" / f"{stem}.json").write_text(text, encoding="utf-8")
        if records:
            (folder / "runs" / f"{stem}.json").write_text(json.dumps(
                {"host": host, "reached": True, "exitStatus": json.loads(text)["summary"][
                    "exitStatus"], "stderr": ""}), encoding="utf-8")
    if start is not None:
        claim(folder, None, start)
    return folder


def fleet_report(*arguments):
    """(status, standard output, standard error) of report.py with `arguments`."""
    try:
        done = subprocess.run([sys.executable, REPORT, *arguments], stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=TIME_LIMIT)
    except subprocess.TimeoutExpired:
        return None, "", f"report.py did not end within {TIME_LIMIT} s"
    return (done.returncode, done.stdout.decode("utf-8", "backslashreplace"),
            done.stderr.decode("utf-8", "backslashreplace"))


def query(database, statement, *values):
    db = sqlite3.connect(database)
    try:
        return db.execute(statement, values).fetchall()
    finally:
        db.close()


def page_state(run, host):
    """The state of `host` on the page of `run`, or None when it is not listed."""
    hosts = (run / "fleet.html").read_text(encoding="utf-8").split('<table class="hosts">')[1]
    for line in hosts.splitlines():
        if line.startswith("<tr class=") and f"<td>{host}</td>" in line:
            return line.split('<td class="state">')[1].split("<")[0]
    return None


def check_clock(scratch):
    """A shared folder (reports without Ansible) whose report claims to start in 9999: each
    change of its reports is a new run, at the controller's time, the page as fleet.csv."""
    shared = make_run(scratch / "clock" / "shared",
                      {"WS01": report(2, started="9999-12-31T23:59:59Z")}, records=False)
    database = scratch / "clock" / "fleet.db"
    before = datetime.now(timezone.utc) - timedelta(minutes=1)
    status, out, err = fleet_report(shared)
    if status != 0 or "WS01: its report says it started at 9999-12-31T23:59:59Z, later than " \
            "the controller's clock: that host's clock, not believed" not in out:
        fail(f"a report from the year 9999: status {status}\n{out}{err}")
    (shared / "reports" / "WS01.json").write_text(report(0, started="9999-12-31T23:59:59Z"))
    status, out, err = fleet_report(shared)
    starts = [started for (started,) in query(database, "SELECT started FROM runs "
                                                        "ORDER BY started")]
    if status != 0 or len(starts) != 2 or not all(
            before.strftime("%Y-%m-%dT%H:%M:%S") <= started
            <= datetime.now(timezone.utc).strftime("%Y-%m-%dT%H:%M:%S.%fZ")
            for started in starts):
        fail(f"a shared folder whose report changed: runs started {starts}, status {status}\n"
             f"{out}{err}")
    if page_state(shared, "WS01") != "ready" or "WS01,yes,0,0,0,0,0,0,0,yes," not in (
            shared / "fleet.csv").read_text():
        fail(f"the page shows WS01 {page_state(shared, 'WS01')}, not as fleet.csv: ready")
    # A fleet whose clocks are all wrong (a history of its own): 20 hosts named, the rest
    # counted.
    many = make_run(scratch / "clocks" / "many", {f"WS{number:02d}": report(
        0, started="9999-12-31T23:59:59Z") for number in range(25)}, records=False)
    status, out, err = fleet_report(many)
    named = [line for line in out.splitlines() if line.endswith("that host's clock, not believed")]
    if status != 0 or len(named) != 20 or \
            "and 5 more hosts whose report's start is not believed" not in out:
        fail(f"25 hosts whose clocks are wrong: status {status}, {len(named)} named\n{out}{err}")
    # Nothing changed in the folder: the same run again.
    status, out, err = fleet_report(shared)
    if status != 0 or len(query(database, "SELECT id FROM runs")) != 2:
        fail(f"a shared folder reported again unchanged became a run: {out}{err}")


def check_late(scratch):
    """Runs whose fleet report could not keep them (here: kept elsewhere) are kept by the next
    fleet report beside them, each once, in order of their starts."""
    folder, now = scratch / "late", datetime.now(timezone.utc)
    runs = {name: make_run(folder / name, {"ws01": report(day % 2), "ws02": report(0)},
                           now - timedelta(days=5 - day))
            for day, name in enumerate(["a", "b", "c", "d"], 1)}
    database, elsewhere = folder / "fleet.db", scratch / "elsewhere.db"
    for name, where in (("a", database), ("c", elsewhere), ("b", elsewhere)):
        status, out, err = fleet_report(runs[name], "--database", where)
        if status != 0:
            fail(f"run {name}: status {status}\n{out}{err}")
    status, out, err = fleet_report(runs["d"])
    kept = [line.split(": ")[0] for line in out.splitlines() if "kept in the fleet's" in line]
    names = [name for (name,) in query(database, "SELECT name FROM runs ORDER BY started")]
    if status != 0 or kept != [str(runs["b"]), str(runs["c"])] or names != list(runs):
        fail(f"runs kept late: {kept}, the history holds {names}; status {status}\n{out}{err}")
    # Written late, the figures are those of the same runs written in order.
    in_order = scratch / "in-order.db"
    fleet_report("--import", *runs.values(), "--database", in_order)
    figures = "SELECT u.name, t.ready, t.not_ready, t.not_reached FROM trend t JOIN runs u " \
              "ON u.id = t.run ORDER BY u.started"
    if query(database, figures) != query(in_order, figures):
        fail(f"the figures of runs kept late: {query(database, figures)}, written in order: "
             f"{query(in_order, figures)}")
    status, out, err = fleet_report(runs["d"])
    if status != 0 or "kept in the fleet's" in out or len(query(database, "SELECT id FROM runs")
                                                         ) != 4:
        fail(f"runs kept twice: {out}{err}")


def check_imports(scratch):
    """Only runs are imported, each once whatever its folder's name; the rest is refused in one
    line each, and a database is not even made for them."""
    folder = scratch / "imports"
    run = make_run(folder / "run", {"ws01": report(1)}, datetime.now(timezone.utc))
    shared = make_run(folder / "shared", {"WS02": report(0)}, records=False)
    # Named as the playbook names runs, with digits that are no time: when its report arrived.
    month_13 = make_run(folder / "20261399T999999Z", {"WS03": report(0)}, records=False)
    (folder / "etc" / "ssh").mkdir(parents=True)
    (folder / "etc" / "hosts").write_text("127.0.0.1 localhost\n")
    (folder / "no-reports" / "reports").mkdir(parents=True)
    (folder / "a-file").write_text("{}")
    database = folder / "fleet.db"
    for refused in (folder / "nonexistent", folder / "etc", folder / "no-reports",
                    folder / "a-file"):
        status, out, err = fleet_report("--import", refused, "--database", database)
        if status != 1 or len(out.splitlines()) != 1 or "not imported" not in out or \
                err or database.exists():
            fail(f"--import {refused.name}: status {status}, database made: "
                 f"{database.exists()}\n{out}{err}")
    shutil.copytree(run, folder / "run-copy")
    shutil.copytree(shared, folder / "shared-copy")
    status, out, err = fleet_report("--import", run, shared, month_13, folder / "nonexistent",
                                    "--database", database)
    if status != 1 or sorted(line.split(": ", 1)[1] for line in out.splitlines()) != [
            "imported, 1 hosts", "imported, 1 hosts", "imported, 1 hosts",
            "not imported: not a folder"]:
        fail(f"--import of three runs and a folder that is none: status {status}\n{out}{err}")
    status, out, err = fleet_report("--import", shared, folder / "run-copy",
                                    folder / "shared-copy", "--database", database)
    if status != 0 or out.count("already in the database") != 3 or len(
            query(database, "SELECT id FROM runs")) != 3:
        fail(f"runs imported again, or under other names: status {status}\n{out}{err}")


def check_kept_window(scratch):
    """After --keep dropped older results, a run imported late into the days kept goes in,
    and one older than them is refused in a line, the others imported all the same."""
    folder, now = scratch / "window", datetime.now(timezone.utc)
    runs = [make_run(folder / f"day-{day:02d}", {"ws01": report(day % 2), "ws02": report(1)},
                     now - timedelta(days=13 - day)) for day in range(1, 13)]
    database = folder / "fleet.db"
    status, out, err = fleet_report("--import", *runs, "--keep", "2", "--database", database)
    if status != 0 or "older than 2 days dropped" not in out:
        fail(f"--import of 12 days, --keep 2: status {status}\n{out}{err}")
    older, within = (make_run(folder / name, {"ws01": report(0), "ws02": report(1)},
                              now - timedelta(days=days, hours=12))
                     for name, days in (("older", 11), ("within", 1)))
    status, out, err = fleet_report("--import", older, within, "--database", database)
    lines = sorted(line.split(": ", 2)[1] for line in out.splitlines())
    if status != 1 or lines != ["imported, 2 hosts", "not imported"] or \
            "older than the results kept" not in out:
        fail(f"--import after --keep of a run within the days kept and one older: status "
             f"{status}\n{out}{err}")


def check_streaming(scratch):
    """--import reads one run at a time: eight runs of 6 MB take about the memory of one."""
    import report as fleet_report_module  # noqa: E402  (the module, in this process)
    folder, now = scratch / "streaming", datetime.now(timezone.utc)
    padded = report(0, padding="x" * 100000)
    runs = [make_run(folder / f"run-{number}", {f"ws{host:02d}": padded for host in range(60)},
                     now - timedelta(days=10 - number)) for number in range(8)]
    peaks = []
    for number, chosen in enumerate((runs[:1], runs)):
        tracemalloc.start()
        with contextlib.redirect_stdout(io.StringIO()):
            failed = fleet_report_module.import_runs(folder / f"fleet-{number}.db", chosen)
        peaks.append(tracemalloc.get_traced_memory()[1])
        tracemalloc.stop()
        if failed:
            fail(f"--import of {len(chosen)} runs: {failed} not imported")
    if peaks[1] > 1.5 * peaks[0]:
        fail(f"--import of 8 runs took {peaks[1] >> 20} MiB at most, of one run "
             f"{peaks[0] >> 20} MiB: not one run at a time")


def check_merge(scratch):
    """Two controllers, each with its own folder and fleet.db, their runs alternating: merged
    by --import into one database, in either order, each host is as its own controller's
    database has it, the other controller's hosts not checked since their run; a second
    --import changes nothing."""
    folder, now = scratch / "merge", datetime.now(timezone.utc)
    runs = {}
    for number in range(1, 7):
        side, hosts = ("north", ["ws-n1", "ws-n2"]) if number % 2 else ("south", ["ws-s1"])
        run = make_run(folder / side / f"run-{number}", {
            host: report(problems=number // 3 * (host == "ws-n1")) for host in hosts},
            now - timedelta(days=7 - number))
        status, out, err = fleet_report(run)
        if status != 0 or err:
            fail(f"merge: the report of {side}'s run-{number}: status {status}\n{out}{err}")
        runs.setdefault(side, []).append(run)
    own = {side: fleet_view(folder / side / "fleet.db", run.name)
           for side, run in ((side, runs[side][-1]) for side in runs)}
    merged = {}
    for name, order in (("central", [runs["north"] + runs["south"]]),
                        ("central-south-first", [runs["south"], runs["north"]])):
        database = folder / name / "fleet.db"
        database.parent.mkdir()
        for chosen in order:
            status, out, err = fleet_report("--import", *chosen, "--database", database)
            if status != 0 or err or out.count("imported, ") != len(chosen):
                fail(f"merge into {name}: status {status}\n{out}{err}")
        merged[name] = {run.name: fleet_view(database, run.name)
                        for run in runs["north"] + runs["south"]}
    central = merged["central"]
    if merged["central-south-first"] != central:
        fail("merge: the runs imported in another order give another fleet")
    newest = central["run-6"]
    for host, row in own["north"]["hosts"].items():
        if newest["hosts"].get(host) != row[:-1] + (False,):
            fail(f"merge: {host} as of the newest run is {newest['hosts'].get(host)}, in its "
                 f"controller's database {row}")
    for side in ("north", "south"):
        mine = central[runs[side][-1].name]["hosts"]
        if any(mine.get(host) != row for host, row in own[side]["hosts"].items()):
            fail(f"merge: {side}'s hosts as of its newest run differ: {own[side]} in its own "
                 f"database, {mine} merged")
    if [point["hosts"] for point in newest["trend"]] != [2, 3, 3, 3, 3, 3]:
        fail(f"merge: the merged trend counts {newest['trend']}")
    status, out, err = fleet_report("--import", *runs["south"], *runs["north"], "--database",
                                    folder / "central" / "fleet.db")
    if status != 0 or err or out.count("already in the database") != 6:
        fail(f"merge: imported again: status {status}\n{out}{err}")


def fleet_view(database, name):
    """The fleet as of the run named `name` in `database`: its trend and, for each host, its
    state, problems, the run it was checked in and whether that is this one."""
    import history  # noqa: E402  (the module, in this process)
    db = history.connect(database)
    try:
        view = history.fleet(db, db.execute("SELECT id FROM runs WHERE name = ?",
                                            (name,)).fetchone()[0])
    finally:
        db.close()
    return {"trend": view["trend"], "hosts": {
        row.host: (row.state, tuple(sorted(row.problems)), row.checked.run, row.checked.here)
        for row in view["hosts"]}}


def check_retire(scratch):
    """Hosts retired by their names, by names as the page shows them and by --retire=NAME;
    each unknown name said, the others retired; names argv cannot carry; another program's
    database refused as it was."""
    folder = scratch / "retire"
    names = ["ws01", "ws02", "-dash", "nul\x00host", "esc\x1b[2J"]
    run = make_run(folder / "run", dict.fromkeys(names, report(0)), datetime.now(timezone.utc))
    database = folder / "fleet.db"
    status, out, err = fleet_report(run)
    if status != 0:
        fail(f"the run to retire hosts of: {status}\n{out}{err}")
    status, out, err = fleet_report("--retire", "ws01", "no-such-host", "nul\\x00host",
                                    "--retire=-dash", "--retire", os.fsdecode(b"ws\xff"),
                                    "esc\\x1b[2J", "--database", database)
    retired = sorted(name for (name,) in query(database, "SELECT name FROM hosts "
                                                         "WHERE retired IS NOT NULL"))
    if status != 1 or retired != sorted(["ws01", "-dash", "nul\x00host", "esc\x1b[2J"]) or (
            sorted(out.splitlines()), err.splitlines()) != (sorted([
                "ws01 retired: it leaves the page from the next fleet report on",
                "-dash retired: it leaves the page from the next fleet report on",
                "nul\\x00host retired: it leaves the page from the next fleet report on",
                "esc\\x1b[2J retired: it leaves the page from the next fleet report on"]), [
                "no-such-host: not retired: no host of that name in the database",
                "ws\\xff: not retired: no host of that name in the database"]):
        fail(f"--retire of names as they are, as shown, and unknown: status {status}, "
             f"retired {retired}\n{out}{err}")
    # Another program's SQLite file, and ours with a table missing: refused, as they were.
    other = folder / "other.db"
    db = sqlite3.connect(other)
    db.execute("CREATE TABLE accounts (name TEXT, balance INTEGER)")
    db.commit()
    db.close()
    shutil.copy(database, folder / "damaged.db")
    db = sqlite3.connect(folder / "damaged.db")
    db.execute("DROP TABLE trend_problems")
    db.commit()
    db.close()
    for path, words in ((other, "tables of another program ('accounts')"),
                        (folder / "damaged.db", "its tables trend_problems are missing"),
                        (folder / "none.db", "no fleet history there")):
        kept = path.read_bytes() if path.exists() else None
        status, out, err = fleet_report("--retire", "ws02", "--database", path)
        now = path.read_bytes() if path.exists() else None
        if status != 1 or words not in err or len(err.splitlines()) != 1 or now != kept:
            fail(f"--retire with {path.name}: status {status}, changed {now != kept}\n{out}{err}")


def main():
    if page.jinja2 is None:
        if os.environ.get("PREREQ_REQUIRE_FLEET") == "1":
            sys.exit("FAIL: PREREQ_REQUIRE_FLEET=1, but Jinja2 is not installed")
        print("skipped: Jinja2 is not installed (Debian: python3-jinja2)")
        return
    with tempfile.TemporaryDirectory(prefix="prereq-runs-") as scratch:
        scratch = Path(scratch)
        check_clock(scratch)
        check_late(scratch)
        check_imports(scratch)
        check_kept_window(scratch)
        check_streaming(scratch)
        check_merge(scratch)
        check_retire(scratch)
    if failures:
        sys.exit("FAIL: " + "\n".join(failures))
    print("fleet runs ok: a report's clock, runs kept late, imports, a run older than the "
          "days kept refused, two controllers merged, retirement")


if __name__ == "__main__":
    main()
