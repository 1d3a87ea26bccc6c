#!/usr/bin/env python3
"""The fleet's history database (fleet/history.py) and the page made from it (fleet/page.py).

    check_fleet_history.py

The schema: made new at the newest version, brought up from an earlier one with its data
kept, a step that fails leaving the database as it was, a newer one refused. Two writers at
once: both runs land. The fleet as of a run: three full runs and one limited, written in an
order other than their starts: every host once with its newest result, the limited run's
hosts updated and the others not checked since their run, each host's baseline the newest
earlier run that checked it, the trend with four points, a host's changes; a retired host
leaves, and comes back when checked again. Hostile values (host names, check ids, words,
facts) through the database and back into the page: stored as they were, nothing in the page
but the template's own elements. Prints "skipped: ..." without Jinja2.
"""
import html.parser
import os
import sqlite3
import subprocess
import sys
import tempfile
import textwrap
import threading
import time
from dataclasses import replace
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "fleet"))
import history  # noqa: E402
import model  # noqa: E402
import page  # noqa: E402

CATEGORIES = model.read_catalog()[0]
PAYLOAD = "<svg/onload=document.body.dataset.pwned=1>"
failures = []


def fail(message):
    failures.append(message)


def host(name, state, problems=(), raw=None, facts=None, commands=None):
    """A host's result as report.py reads it: `problems` are check ids of QIX Development."""
    counts = None if state in ("not reached", "run failed") else (0, len(problems), 0, 0, 0)
    facts, commands = facts or {}, commands or {}
    return model.Result(
        name, state, "" if counts else f"{state}: why", counts, 0 if counts else None,
        len(problems) if counts else None,
        {check: model.Finding(check, f"{check} is wrong", "qix-development", facts.get(check),
                              commands.get(check)) for check in problems},
        report=None if raw is None else model.Received(len(raw), raw=raw))


def run(name, day, limit=None, user="admin"):
    return model.Run(name, f"2026-12-{day:02d}T08:00:00.000000Z", "ansible",
                     folder=f"/runs/{name}", ended=f"2026-12-{day:02d}T08:05:00.000000Z",
                     inventory=4, limit=limit, check=False, user=user)


def check_schema(scratch):
    path = scratch / "schema.db"
    db = history.connect(path)
    version = db.execute("PRAGMA user_version").fetchone()[0]
    if version != history.VERSION:
        fail(f"a new database has version {version}, not {history.VERSION}")
    history.add_run(db, run("kept", 1), [host("ws01", "ready")])
    db.close()
    # A later version's step runs on a database of the first, and keeps what it holds.
    later = history.MIGRATIONS + ["ALTER TABLE runs ADD COLUMN note TEXT; "
                                  "UPDATE runs SET note = 'migrated'"]
    db = history.connect(path, later)
    got = db.execute("SELECT name, note FROM runs").fetchall(), db.execute(
        "PRAGMA user_version").fetchone()[0]
    if got != ([("kept", "migrated")], history.VERSION + 1):
        fail(f"migrated to version {history.VERSION + 1}: {got}")
    db.close()
    # A step that fails leaves the database at its version, unchanged.
    broken = later + ["ALTER TABLE runs ADD COLUMN other TEXT; SELECT * FROM no_such_table"]
    try:
        history.connect(path, broken)
        fail("a failing migration step was not reported")
    except history.HistoryError as error:
        if "no_such_table" not in str(error):
            fail(f"a failing migration step: {error}")
    db = sqlite3.connect(path)
    columns = [row[1] for row in db.execute("PRAGMA table_info(runs)")]
    if db.execute("PRAGMA user_version").fetchone()[0] != history.VERSION + 1 or "other" in columns:
        fail(f"a failed step changed the database: {columns}")
    db.close()
    # This program's own version refuses the newer database rather than misread it.
    try:
        history.connect(path)
        fail("a database of a newer version was opened")
    except history.HistoryError as error:
        if "newer than this program's" not in str(error):
            fail(f"a newer database: {error}")
    # Not a database at all.
    (scratch / "not.db").write_bytes(b"<html>" * 200)
    try:
        history.connect(scratch / "not.db")
        fail("a file that is no database was opened")
    except history.HistoryError as error:
        if "not a database" not in str(error):
            fail(f"a file that is no database: {error}")


WRITER = textwrap.dedent("""
    import sys, time
    sys.path.insert(0, sys.argv[1])
    import history, model
    db = history.connect(sys.argv[2])
    hosts = [model.Result(f"ws{number:03d}", "ready", "", (0,) * 5, 0, 0)
             for number in range(300)]
    print(history.add_run(db, model.Run(sys.argv[3], sys.argv[4], "ansible"), hosts)[1])
""")


def check_writers(scratch):
    """Two runs ending at once: one writer waits for the other, and both runs land."""
    path = scratch / "busy.db"
    history.connect(path).close()
    blocker = sqlite3.connect(path, isolation_level=None)
    blocker.execute("BEGIN IMMEDIATE")  # a third writer holds the database for a moment
    writers = [subprocess.Popen([sys.executable, "-c", WRITER, str(ROOT / "fleet"), str(path),
                                 f"run-{number}", f"2026-12-0{number}T08:00:00.000000Z"],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
               for number in (1, 2)]
    time.sleep(1.0)
    blocker.execute("COMMIT")
    blocker.close()
    for writer in writers:
        out, err = writer.communicate(timeout=60)
        if writer.returncode != 0 or out.strip() != "True":
            fail(f"a writer of two at once: status {writer.returncode}, {out}{err}")
    db = history.connect(path)
    # Each host the same in both: its result kept once, for both runs, whichever came first.
    counts = db.execute("SELECT COUNT(*) FROM runs").fetchone()[0], db.execute(
        "SELECT COUNT(*), SUM(run != last) FROM results").fetchone()
    if counts != (2, (300, 300)):
        fail(f"two writers at once: runs and results {counts}, expected (2, (300, 300))")


def check_fleet(scratch):
    db = history.connect(scratch / "fleet.db")
    first, second, third = run("first", 1), run("second", 2), run("third", 3)
    limited = run("limited", 4, limit="ws02,ws04")
    # Written out of order (an import of an older run after newer ones): time is the start.
    history.add_run(db, third, [host("ws01", "ready"), host("ws02", "not ready", ["jdk.lib"]),
                                host("ws03", "not reached"), host("ws04", "not ready",
                                                                  ["jdk.include"])])
    history.add_run(db, first, [host("ws01", "not ready", ["jdk.lib"]),
                                host("ws02", "not ready", ["jdk.lib", "jdk.include"]),
                                host("ws03", "ready"), host("ws04", "ready")])
    history.add_run(db, second, [host("ws01", "ready"), host("ws02", "ready"),
                                 host("ws03", "ready"), host("ws04", "run failed")])
    if history.add_run(db, second, [host("ws01", "run failed")])[1]:
        fail("a run written twice was written again")
    limited_id, _ = history.add_run(db, limited, [host("ws02", "ready"),
                                                  host("ws04", "not ready", ["jdk.include"])])
    view = history.fleet(db, limited_id)
    names = [row.host for row in view["hosts"]]
    if sorted(names) != ["ws01", "ws02", "ws03", "ws04"]:
        fail(f"the fleet's state lists {names}")
    state = {row.host: (row.state, row.checked.run, row.checked.here) for row in view["hosts"]}
    expected = {"ws01": ("ready", "third", False), "ws02": ("ready", "limited", True),
                "ws03": ("not reached", "third", False),
                "ws04": ("not ready", "limited", True)}
    if state != expected:
        fail(f"the fleet's state\n  {state}\nexpected\n  {expected}")
    baselines = {name: (row.state, sorted(row.problems))
                 for name, row in view["baselines"].items()}
    if baselines != {"ws02": ("not ready", ["jdk.lib"]), "ws04": ("not ready", ["jdk.include"])}:
        fail(f"baselines {baselines}")
    trend = [(point["ready"], point["not ready"], point["not reached"]) for point in view["trend"]]
    if trend != [(2, 2, 0), (3, 1, 0), (1, 2, 1), (2, 1, 1)]:
        fail(f"the trend {trend}")
    if [name for _, name, *_ in view["runs"]] != ["first", "second", "third", "limited"]:
        fail(f"the runs in order {view['runs']}")
    # The problems whose count moved most, gone ones too: jdk.lib moved by 4, jdk.include by 2.
    if view["problems"] != [("jdk.lib", [2, 0, 1, 0]), ("jdk.include", [1, 0, 1, 1])]:
        fail(f"the problems' trend {view['problems']}")
    changes = {row.host: [state for _, state in row.checked.history] for row in view["hosts"]}
    if changes["ws04"] != ["ready", "run failed", "not ready"] or changes["ws03"] != [
            "ready", "not reached"]:
        fail(f"the hosts' changes {changes}")
    # The fleet as of an earlier run knows nothing of later ones.
    second_view = history.fleet(db, history.run_of(db, "second", second.started))
    if len(second_view["trend"]) != 2 or {row.host: row.checked.run for row in
                                          second_view["hosts"]} != dict.fromkeys(
                                              ["ws01", "ws02", "ws03", "ws04"], "second"):
        fail("the fleet as of the second run shows later runs")

    history.retire(db, ["ws03"], "2026-12-05T00:00:00.000000Z")
    view = history.fleet(db, limited_id)
    if "ws03" in [row.host for row in view["hosts"]] or view["trend"][-1]["hosts"] != 3:
        fail("a retired host is still in the fleet's state")
    # It leaves the figures of the runs after its retirement; those before keep what they
    # showed.
    after, _ = history.add_run(db, run("after", 5), [host("ws01", "ready")])
    hosts = [point["hosts"] for point in history.fleet(db, after)["trend"]]
    if hosts != [4, 4, 4, 4, 3]:
        fail(f"the trend's hosts after a host was retired: {hosts}")
    if history.retire(db, ["ws99"], "2026-12-05T00:00:00.000000Z") != ["ws99"]:
        fail("an unknown host was retired")
    back, _ = history.add_run(db, run("sixth", 6), [host("ws03", "ready")])
    if "ws03" not in [row.host for row in history.fleet(db, back)["hosts"]]:
        fail("a retired host checked again did not come back")


def check_reader(scratch):
    """A reader in the middle of a read (a page being drawn, an sqlite3 shell) keeps no run
    from being written."""
    path = scratch / "read.db"
    db = history.connect(path)
    history.add_run(db, run("first", 1), [host("ws01", "ready")])
    reader = sqlite3.connect(path, isolation_level=None)
    reader.execute("BEGIN")
    reader.execute("SELECT COUNT(*) FROM results").fetchone()
    waited, history.BUSY_TIMEOUT = history.BUSY_TIMEOUT, 1
    try:
        history.add_run(history.connect(path), run("second", 2), [host("ws01", "not ready")])
    except (sqlite3.Error, history.HistoryError) as error:
        fail(f"a reader kept a run from being written: {error}")
    finally:
        history.BUSY_TIMEOUT = waited
        reader.execute("COMMIT")
        reader.close()


# Runs of three hosts and ws03's retirement between the second and the third run; the fifth
# checks ws03 again. Each order writes the same runs and the retirement (once a run has made
# ws03 known), by their names.
ORDER_RUNS = {
    "r1": [host("ws01", "ready"), host("ws02", "not ready", ["jdk.lib"]), host("ws03", "ready")],
    "r2": [host("ws01", "ready"), host("ws02", "ready"),
           host("ws03", "not ready", ["jdk.include"])],
    "r3": [host("ws01", "not ready", ["jdk.lib"]), host("ws02", "ready")],
    "r4": [host("ws01", "ready"), host("ws02", "not reached")],
    "r5": [host("ws02", "ready"), host("ws03", "ready")],
}
RETIRED = "2026-12-02T12:00:00.000000Z"
ORDERS = [["r1", "r2", "retire", "r3", "r4", "r5"],
          ["r2", "retire", "r3", "r4", "r5", "r1"],  # an older run imported last
          ["r5", "r4", "r3", "retire", "r2", "r1"],
          ["r5", "retire", "r1", "r3", "r2", "r4"],
          ["r1", "r3", "r5", "retire", "r4", "r2"]]


def check_orders(scratch):
    """Every run's figures and the fleet as of it are the same whatever the order in which the
    runs and a retirement were written; ws03 is out of the figures of the runs it was retired
    for, and back in those from the run that checked it again."""
    seen = {}
    for number, order in enumerate(ORDERS):
        db = history.connect(scratch / f"order-{number}.db")
        for event in order:
            if event == "retire":
                history.retire(db, ["ws03"], RETIRED)
            else:
                history.add_run(db, run(event, int(event[1])), ORDER_RUNS[event])
        figures = {}
        for run_id, name in db.execute("SELECT id, name FROM runs ORDER BY started").fetchall():
            view = history.fleet(db, run_id)
            figures[name] = (
                db.execute("SELECT ready, not_ready, not_reached FROM trend WHERE run = ?",
                           (run_id,)).fetchone(),
                sorted(db.execute("SELECT c.text, p.hosts FROM trend_problems p JOIN texts c "
                                  "ON c.id = p.check_id WHERE p.run = ?", (run_id,))),
                view["trend"], view["problems"], view["baselines"],
                sorted(view["hosts"], key=lambda row: row.host))
        seen[" ".join(order)] = figures
        db.close()
    first, *others = seen
    for order in others:
        for name in ORDER_RUNS:
            if seen[order][name] != seen[first][name]:
                fail(f"run {name} written in the order {order}:\n  {seen[order][name]}\n"
                     f"in the order {first}:\n  {seen[first][name]}")
    counted = [sum(seen[first][name][0]) for name in ORDER_RUNS]
    if counted != [3, 3, 2, 2, 3]:
        fail(f"hosts counted in each run, ws03 retired between the second and the fifth: "
             f"{counted}")


# A run written late into four daily ones, over eight hosts: some the same as the runs around
# it, some not, some not checked, one new.
LATE_DAYS = {day: [host(f"ws{number:02d}", "not ready" if (number + day) % 3 == 0 else "ready",
                        ["jdk.lib"] * ((number + day) % 3 == 0)) for number in range(1, 8)]
             for day in range(1, 5)}
LATE_RUN = model.Run("late", "2026-12-02T20:00:00.000000Z", "folder", identity="late run")
LATE_HOSTS = [host(f"ws{number:02d}", "not ready", ["jdk.include"]) for number in (1, 4, 6)] + \
    [host(f"ws{number:02d}", row.state, list(row.problems))
     for number, row in enumerate(LATE_DAYS[2][1:4], 2) if number != 4] + \
    [host("ws08", "ready")]


def fleet_shown(db):
    """What the page shows of the fleet as of each run, each run by its name."""
    names = dict(db.execute("SELECT id, name FROM runs"))
    shown = {}
    for run_id, name in names.items():
        view = history.fleet(db, run_id)
        shown[name] = ([run[1:] for run in view["runs"]], view["trend"], view["problems"],
                       view["baselines"], sorted(view["hosts"], key=lambda row: row.host))
    return shown


def check_late_steps(scratch):
    """A run written late goes in a few hosts at a time, each step a transaction: cut off
    after a step, it is in no list of runs and the next writing of it takes it up where it
    stopped; another writer gets in between two steps. Either way the fleet as of every run is
    the one written in one go."""
    def daily(db, days):
        for day in days:
            history.add_run(db, run(f"d{day}", day), LATE_DAYS[day])

    whole = history.connect(scratch / "late-whole.db")
    daily(whole, range(1, 5))
    history.add_run(whole, LATE_RUN, LATE_HOSTS)
    expected = fleet_shown(whole)

    cut = history.connect(scratch / "late-cut.db")
    daily(cut, range(1, 5))
    fit_hosts, calls = history.fit_hosts, []

    def failing(*arguments):
        calls.append(1)
        if len(calls) == 2:
            raise sqlite3.OperationalError("disk I/O error")  # as a kill there would leave it
        return fit_hosts(*arguments)

    history.fit_hosts = failing
    try:
        history.add_run(cut, LATE_RUN, LATE_HOSTS, step=3)
        fail("a late run cut off after its first step: no error")
    except sqlite3.OperationalError:
        pass
    finally:
        history.fit_hosts = fit_hosts
    shown = fleet_shown(cut)
    if any("late" in [run[0] for run in view[0]] or len(view[1]) != len(view[0])
           for name, view in shown.items() if name != "late"):
        fail(f"a late run cut off after a step is shown as a run: {shown['d4'][0]}")
    if history.known_run(cut, LATE_RUN) is not None or cut.execute(
            "PRAGMA foreign_key_check").fetchall():
        fail("a late run cut off after a step is known whole, or its results refer to nothing")
    if history.add_run(cut, LATE_RUN, LATE_HOSTS, step=3)[1] is not True or \
            fleet_shown(cut) != expected:
        fail("a late run cut off after a step and written again is not the one written whole")

    # Another writer, waiting at most 1.5 s, writes the fourth day's run while a late one
    # that takes longer than that goes in a step at a time.
    path = scratch / "late-busy.db"
    busy = history.connect(path)
    daily(busy, range(1, 4))
    ready, started, outcome = threading.Event(), threading.Event(), []

    def slow(*arguments):
        if threading.current_thread() is threading.main_thread():
            started.set()
            time.sleep(0.3)
        return fit_hosts(*arguments)

    def other():
        db = history.connect(path)
        db.execute("PRAGMA busy_timeout = 1500")
        ready.set()
        started.wait(10)
        try:
            history.add_run(db, run("d4", 4), LATE_DAYS[4])
            outcome.append("written")
        except sqlite3.OperationalError as error:
            outcome.append(str(error))
        db.close()

    writer = threading.Thread(target=other)
    writer.start()
    ready.wait(10)
    history.fit_hosts = slow
    try:
        history.add_run(busy, LATE_RUN, LATE_HOSTS, step=1)
    finally:
        history.fit_hosts = fit_hosts
        writer.join()
    if outcome != ["written"]:
        fail(f"a writer beside a late run written in steps: {outcome}")
    if fleet_shown(busy) != expected:
        fail("a late run written in steps with another run written between two of them is not "
             "the one written whole")
    for db in (whole, cut, busy):
        db.close()


def check_foreign(scratch):
    """A database that is not ours, or ours with a table missing or one added: refused, with
    nothing changed in it."""
    ours = scratch / "ours.db"
    history.connect(ours).close()
    cases = [("other.db", ["CREATE TABLE accounts (name TEXT, balance INTEGER)"],
              "it holds tables of another program ('accounts')"),
             ("versioned.db", ["CREATE TABLE runs (id INTEGER)", "PRAGMA user_version = 3"],
              "its tables"),
             ("missing.db", ["DROP TABLE retirements"], "its tables retirements are missing"),
             ("added.db", ["CREATE TABLE notes (text TEXT)"],
              "it holds tables of another program ('notes')")]
    for name, statements, words in cases:
        path = scratch / name
        if name in ("missing.db", "added.db"):
            path.write_bytes(ours.read_bytes())
        db = sqlite3.connect(path, isolation_level=None)
        db.execute("PRAGMA journal_mode = DELETE")
        for statement in statements:
            db.execute(statement)
        db.close()
        kept = path.read_bytes()
        try:
            history.connect(path).close()
            fail(f"{name}: opened as a fleet history")
        except history.HistoryError as error:
            if words not in str(error):
                fail(f"{name}: {error}")
        if path.read_bytes() != kept:
            fail(f"{name}: changed by the refusal")


def check_long_history(scratch):
    """A host whose state changed seven times, one run written last: the newest changes and
    how many came before them; the fleet as of an earlier run sees its history up to then."""
    db = history.connect(scratch / "long.db")
    states = ["ready", "not ready", "ready", "not reached", "not reached", "ready", "not ready",
              "ready"]
    order = [1, 2, 3, 4, 5, 7, 8, 6]
    ids = {}
    for day in order:
        ids[day], _ = history.add_run(db, run(f"day-{day}", day),
                                      [host("ws01", states[day - 1]), host("ws02", "ready")])
    changes = [(1, "ready"), (2, "not ready"), (3, "ready"), (4, "not reached"), (6, "ready"),
               (7, "not ready"), (8, "ready")]
    expected = {8: (changes[-history.HISTORY_SHOWN:], len(changes) - history.HISTORY_SHOWN),
                5: (changes[:4], 0), 3: (changes[:3], 0)}
    for day, (points, earlier) in expected.items():
        row = {row.host: row for row in history.fleet(db, ids[day])["hosts"]}["ws01"]
        got = ([(int(started[8:10]), state) for started, state in row.checked.history],
               row.checked.earlier)
        if got != (points, earlier):
            fail(f"ws01's history as of day {day}: {got}, expected {(points, earlier)}")


def check_migration(scratch):
    """A database of each earlier version with runs in it is brought up to this version: the
    fleet as of each run, each host's newest result, the trend's figures (counted once) and the
    retirements are those of the same runs written by this version; a run written after the
    migration is kept as it is in a new database."""
    fresh = history.connect(scratch / "fresh.db")
    days = [3, 1, 2, 5, 4]
    for day in days:
        history.add_run(fresh, run(f"day-{day}", day, limit="ws02" if day == 4 else None), [
            host("ws01", "ready" if day % 2 else "not ready", ["jdk.lib"] * (day % 2 == 0)),
            host("ws02", "not ready", ["jdk.include"] + ["jdk.lib"] * (day > 2)),
            host(f"ws{day + 2:02d}", "not reached")][:2 if day == 4 else 3])
    history.retire(fresh, ["ws05"], "2026-12-31T00:00:00.000000Z")
    fresh.close()
    # After the migration, a run with a profile and waivers: kept and read back alike.
    newer = [host("ws01", "ready"), replace(
        host("ws02", "ready", ["jdk.include", "jdk.lib"]), requires=("qix-runtime",),
        waivers=(model.Waiver("jdk.lib", "accepted", "2026-12-31", "T-1", "waived"),
                 model.Waiver("ide.installed", "stale", "2026-01-31", None, "unused")))]
    for version in range(1, history.VERSION):
        path = scratch / f"version-{version}.db"
        older_database(path, scratch / "fresh.db", version)
        migrated = history.connect(path)
        fresh = history.connect(scratch / f"fresh-{version}.db")
        fresh.execute("ATTACH DATABASE ? AS copied", (str(scratch / "fresh.db"),))
        for (table,) in fresh.execute("SELECT name FROM copied.sqlite_master "
                                      "WHERE type = 'table'").fetchall():
            fresh.execute(f"INSERT INTO main.{table} SELECT * FROM copied.{table}")
        fresh.execute("DETACH DATABASE copied")
        queries = ["SELECT h.name, r.state FROM latest l JOIN results r ON r.id = l.result "
                   "JOIN hosts h ON h.id = l.host ORDER BY h.name",
                   "SELECT * FROM trend ORDER BY run",
                   "SELECT * FROM trend_problems ORDER BY run, check_id",
                   "SELECT * FROM retirements", "SELECT * FROM hosts ORDER BY id"]
        for query in queries:
            got, expected = migrated.execute(query).fetchall(), fresh.execute(query).fetchall()
            if got != expected or not got:
                fail(f"migrated from version {version}: {query}\n  {got}\nexpected\n  "
                     f"{expected}")
        for later in (run("day-6", 6), run("day-0", 0)):
            for db in (migrated, fresh):
                history.add_run(db, later, newer)
        for (run_id,) in fresh.execute("SELECT id FROM runs").fetchall():
            if history.fleet(migrated, run_id) != history.fleet(fresh, run_id):
                fail(f"migrated from version {version}: the fleet as of run {run_id} differs")
        day_6 = history.run_of(migrated, "day-6", run("day-6", 6).started)
        kept = {row.host: row for row in history.fleet(migrated, day_6)["hosts"]}["ws02"]
        if (kept.requires, kept.waivers) != (newer[1].requires, newer[1].waivers):
            fail(f"migrated from version {version}: ws02's profile and waivers came back as "
                 f"{kept.requires}, {kept.waivers}")
        migrated.close()
        fresh.close()


def older_database(path, fresh, version):
    """At `path`, a database of schema `version` holding the runs of `fresh` as that version
    kept them: a result and its findings and report for every host and run that checked it,
    each step after the first made by that version's own statements."""
    old = sqlite3.connect(path, isolation_level=None)
    statements = lambda step: [part for part in step.split(";") if part.strip()]  # noqa: E731
    for statement in statements(history.MIGRATIONS[0]):
        old.execute(statement)
    old.execute("ATTACH DATABASE ? AS fresh", (str(fresh),))
    for table, columns in (("runs", "id, name, folder, started, ended, inventory, host_limit, "
                                    "check_mode, user, source"),
                           ("hosts", "id, name, retired"), ("texts", "id, text"),
                           ("dictionaries", "id, data")):
        old.execute(f"INSERT INTO main.{table} ({columns}) SELECT {columns} FROM fresh.{table}")
    order = [run_id for (run_id,) in old.execute("SELECT id FROM runs ORDER BY started, id")]
    columns = ("host, state, reached, exit_status, " + ", ".join(history.COUNT_COLUMNS) +
               ", fixable, ready, reason")
    copies = []  # (the result in fresh, its copy in one run)
    for result, first, last in old.execute("SELECT id, run, last FROM fresh.results").fetchall():
        for run_id in order[order.index(first):order.index(last) + 1]:
            copy = old.execute(f"INSERT INTO main.results (run, {columns}) SELECT ?, {columns} "
                               "FROM fresh.results WHERE id = ?", (run_id, result)).lastrowid
            old.execute("INSERT INTO main.reports (result, size, dictionary, body) SELECT ?, "
                        "b.size, b.dictionary, b.body FROM fresh.results r JOIN fresh.bodies b "
                        "ON b.id = r.report WHERE r.id = ?", (copy, result))
            copies.append((result, copy))
    for step in history.MIGRATIONS[1:version]:
        for statement in statements(step):
            old.execute(statement)
    found = "position, check_id, outcome, category, words, facts" + ", command" * (version >= 3)
    old.executemany(f"INSERT INTO main.findings (result, {found}) SELECT ?, {found} "
                    "FROM fresh.findings WHERE result = ?",
                    [(copy, result) for result, copy in copies])
    if version >= 2:  # the figures that version counted
        for table in ("trend", "trend_problems"):
            old.execute(f"INSERT INTO main.{table} SELECT * FROM fresh.{table}")
    if version >= 4:
        old.execute("UPDATE main.runs SET identity = (SELECT identity FROM fresh.runs f "
                    "WHERE f.id = runs.id)")
        old.execute("DELETE FROM main.retirements")
        old.execute("INSERT INTO main.retirements SELECT * FROM fresh.retirements")
    old.execute(f"PRAGMA user_version = {version:d}")
    old.close()


def check_keep(scratch):
    """Results older than the days kept dropped: every run's figures as they were, and the
    page as of each run kept the same, history, baselines and hosts not checked since
    included; nothing left that no result holds; a second time, nothing to drop."""
    db = history.connect(scratch / "keep.db")
    states = ["ready", "not ready"]
    for day in range(1, 11):
        history.add_run(db, run(f"day-{day}", day, limit="ws01" if day == 8 else None), [
            host("ws01", states[day % 2], ["jdk.lib"] * (day % 2), raw=b'{"day": %d}' % day),
            host("ws02", "not ready", ["jdk.include"], raw=b'{"same": 1}'),
            host("ws03", "not ready", [f"jdk.day{day}"], facts={
                f"jdk.day{day}": {"path": f"C:\\day{day}"}}),
            host("ws04", "not reached")][:1 if day == 8 else 4 if day < 3 else 3])
    runs = [run_id for (run_id,) in db.execute("SELECT id FROM runs ORDER BY started")]
    pages = {run_id: history.fleet(db, run_id) for run_id in runs}
    queries = ["SELECT * FROM trend ORDER BY run", "SELECT * FROM runs ORDER BY id",
               "SELECT p.run, c.text, p.hosts FROM trend_problems p JOIN texts c "
               "ON c.id = p.check_id ORDER BY p.run, c.text"]
    figures = [db.execute(query).fetchall() for query in queries]
    before = [db.execute(f"SELECT COUNT(*) FROM {table}").fetchone()[0]
              for table in ("results", "findings", "texts", "bodies")]
    dropped = history.forget(db, 3)  # the runs of days 7 to 10 kept
    after = [db.execute(f"SELECT COUNT(*) FROM {table}").fetchone()[0]
             for table in ("results", "findings", "texts", "bodies")]
    if not dropped or not all(now < then for now, then in zip(after, before)):
        fail(f"--keep: {dropped} results dropped; results, findings, texts and bodies "
             f"{before} before, {after} after")
    for run_id in runs[6:]:
        if history.fleet(db, run_id) != pages[run_id]:
            fail(f"--keep: the page as of run {run_id}, kept, changed")
    if [db.execute(query).fetchall() for query in queries] != figures:
        fail("--keep: the runs or their trend's figures changed")
    unheld = db.execute("SELECT (SELECT COUNT(*) FROM bodies WHERE id NOT IN (SELECT report "
                        "FROM results WHERE report IS NOT NULL)), (SELECT COUNT(*) FROM texts "
                        "WHERE id NOT IN (SELECT check_id FROM findings UNION SELECT words "
                        "FROM findings UNION SELECT facts FROM findings UNION SELECT command "
                        "FROM findings UNION SELECT check_id FROM trend_problems))").fetchone()
    broken = db.execute("PRAGMA foreign_key_check").fetchall()
    if unheld != (0, 0) or broken:
        fail(f"--keep: reports and texts that nothing holds {unheld}, references broken "
             f"{broken}")
    if history.forget(db, 3) != 0:
        fail("--keep: a second time, more dropped")
    # A run imported late into the days kept: each host's changes counted as before, those
    # dropped included. One older than the days kept is refused, and nothing is written.
    late = model.Run("late", "2026-12-09T20:00:00.000000Z", "folder", identity="late")
    history.add_run(db, late, [host("ws01", "not ready", ["jdk.lib"], raw=b'{"day": 9}'),
                               host("ws02", "not ready", ["jdk.include"], raw=b'{"same": 1}')])
    shown = sorted(history.fleet(db, runs[-1])["hosts"], key=lambda row: row.host)
    if shown != sorted(pages[runs[-1]]["hosts"], key=lambda row: row.host):
        fail(f"--keep, then a run imported late: the hosts' history as of the newest run "
             f"{[row.checked for row in shown]}, before "
             f"{[row.checked for row in pages[runs[-1]]['hosts']]}")
    older = model.Run("older", "2026-12-02T20:00:00.000000Z", "folder", identity="older")
    try:
        history.add_run(db, older, [host("ws01", "ready")])
        fail("--keep, then a run older than the days kept imported: no error")
    except history.HistoryError as error:
        if "older than the results kept" not in str(error):
            fail(f"--keep, then a run older than the days kept imported: {error}")
    if db.execute("SELECT COUNT(*) FROM runs WHERE name = 'older'").fetchone()[0]:
        fail("--keep, then a run older than the days kept imported: it is written")
    db.close()


HOSTILE_NAME = "ws'); DROP TABLE hosts; --" + PAYLOAD
HOSTILE_CHECK = "jdk.x\"><script>alert(1)</script>"
HOSTILE_COMMAND = f'if not exist "C:\\{PAYLOAD}" copy "</pre>{PAYLOAD}" "C:\\x"'
HOSTILE_FACTS = {"path": PAYLOAD, "</title><script>": "x", "nested": {"deep": ["<b>"]}}


class Elements(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.tags, self.attributes = set(), set()

    def handle_starttag(self, tag, attrs):
        self.tags.add(tag)
        self.attributes.update(name for name, _ in attrs)


def check_hostile(scratch):
    db = history.connect(scratch / "hostile.db")
    raw = b'{"summary": "\xff\x00<script>"}'
    run_id, _ = history.add_run(db, run(PAYLOAD, 1, limit=HOSTILE_NAME, user=PAYLOAD),
                                [host(HOSTILE_NAME, "not ready", [HOSTILE_CHECK], raw=raw,
                                      facts={HOSTILE_CHECK: HOSTILE_FACTS}),
                                 host(PAYLOAD, "run failed")])
    # A second run, so that the page draws the trend, the hostile check id's line included.
    run_id, _ = history.add_run(db, run(HOSTILE_NAME, 2), [
        host(HOSTILE_NAME, "not ready", [HOSTILE_CHECK], facts={HOSTILE_CHECK: HOSTILE_FACTS},
             commands={HOSTILE_CHECK: HOSTILE_COMMAND})])
    view = history.fleet(db, run_id)
    rows = {row.host: row for row in view["hosts"]}
    if sorted(rows) != sorted([HOSTILE_NAME, PAYLOAD]):
        fail(f"hostile host names came back as {sorted(rows)}")
    elif rows[HOSTILE_NAME].facts != {HOSTILE_CHECK: HOSTILE_FACTS} or list(
            rows[HOSTILE_NAME].problems) != [HOSTILE_CHECK]:
        fail(f"hostile facts came back as {rows[HOSTILE_NAME]}")
    elif rows[HOSTILE_NAME].commands != {HOSTILE_CHECK: HOSTILE_COMMAND}:
        fail(f"the host's command came back as {rows[HOSTILE_NAME].commands}")
    result = db.execute("SELECT id FROM results WHERE state = 'not ready'").fetchone()[0]
    if history.report_bytes(db, result) != raw:
        fail("the report was not kept as it was received")
    # Reports are kept with or without a dictionary to compress them with (none until a run
    # brings a report that is not empty).
    fresh = history.connect(scratch / "empty.db")
    for day, report in ((1, b""), (2, raw), (3, b"")):
        later, _ = history.add_run(fresh, run(f"day-{day}", day), [host("a", "run failed",
                                                                        raw=report)])
        result = fresh.execute("SELECT id FROM results WHERE run = ?", (later,)).fetchone()[0]
        if history.report_bytes(fresh, result) != report:
            fail(f"day {day}: the report came back as {history.report_bytes(fresh, result)!r}")
    tables = {row[0] for row in db.execute("SELECT name FROM sqlite_master WHERE type='table'")}
    if not {"hosts", "runs", "results", "findings", "texts", "bodies"} <= tables:
        fail(f"tables after hostile values: {tables}")
    text = page.render(PAYLOAD, view["hosts"], CATEGORIES, {}, {
        "hosts": 2, "ready": 0, "not ready": 2, "not reached": 0}, None, None, view)
    elements = Elements()
    elements.feed(text)
    allowed = {"html", "head", "meta", "title", "style", "body", "h1", "h2", "p", "dl", "div",
               "dt", "dd", "table", "tr", "th", "td", "code", "a", "span", "abbr", "figure",
               "svg", "line", "text", "polyline", "circle", "rect", "path", "details",
               "summary", "pre", "header", "nav", "ul", "li", "main", "section", "thead",
               "tbody", "figcaption"}
    if not elements.tags <= allowed or any(name.startswith("on") for name in
                                           elements.attributes):
        fail(f"hostile values became markup: {elements.tags - allowed}, {elements.attributes}")
    for unsafe in ("<script", "<svg/onload", "<b>", "</title><script>"):
        if unsafe in text:
            fail(f"the page holds {unsafe!r} as markup")
    if "ws&#39;); DROP TABLE hosts; --&lt;svg/onload" not in text:
        fail("the hostile host name is not on the page, escaped")
    # The page makes each command itself from the catalog and the facts: none for this check.
    if "<pre>" in text or "copy &#34;" in text:
        fail("a command that the database holds is on the page")
    if '<svg class="chart"' not in text or "<code>jdk.x&#34;&gt;&lt;script&gt;" not in text:
        fail("no trend, or the hostile check id is not in it, escaped")


def main():
    if page.jinja2 is None:
        if os.environ.get("PREREQ_REQUIRE_FLEET") == "1":
            sys.exit("FAIL: PREREQ_REQUIRE_FLEET=1, but Jinja2 is not installed")
        print("skipped: Jinja2 is not installed (Debian: python3-jinja2)")
        return
    with tempfile.TemporaryDirectory(prefix="prereq-history-") as scratch:
        scratch = Path(scratch)
        check_schema(scratch)
        check_writers(scratch)
        check_fleet(scratch)
        check_reader(scratch)
        check_orders(scratch)
        check_late_steps(scratch)
        check_foreign(scratch)
        check_long_history(scratch)
        check_migration(scratch)
        check_keep(scratch)
        check_hostile(scratch)
    if failures:
        sys.exit("FAIL: " + "\n".join(failures))
    print(f"fleet history ok: schema version {history.VERSION}, two writers at once, a reader "
          "beside a writer, four runs, runs and a retirement in five orders, a late run in steps "
          "cut off and beside another writer, databases not ours, "
          "a long history, migrated from each earlier version, older results dropped, hostile "
          "values")


if __name__ == "__main__":
    main()
