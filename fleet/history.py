"""The fleet over time: every run of the fleet report in one SQLite database, fleet.db.

One file an administrator can copy, back up and query with the `sqlite3` shell, written through
Python's own sqlite3 (no server, nothing to install). Its tables:

    runs      one row per run: its name (the run folder's), folder, when it started and ended
              (UTC, YYYY-MM-DDTHH:MM:SS.ffffffZ), the inventory's size, Ansible's --limit,
              whether it ran with --check, the controller's user, where it came from
              (ansible, folder: an imported run folder, shared: reports without Ansible) and
              what identifies it whatever its folder's name (identity: the start its run.json
              records, or a digest of its records and reports); for a run being written late,
              the newest host whose results are fitted (pending; NULL once it is whole)
    hosts     one row per host name ever seen; retired: since when it is retired (--retire),
              NULL when it is not
    retirements  each time a host was retired (since) until the start of the first run after
              that which checked it again (until; NULL: none has)
    results   a host's result, once for the consecutive runs that found it the same: the first
              (run) and the newest of them (last), its state, reached, exit status, the five
              counts, fixable, ready, the reason it has no usable report, its report (in
              bodies: its first run's; those of the later runs said the same but for when the
              checker started), what identifies it (digest: of all that is kept of it, its
              report's text but for the checker's start; NULL once its findings are dropped),
              the categories that counted toward its readiness (requires: their ids, one
              space between; NULL for the default, the checker's exit status) and its waivers
              (JSON: [{"check", "reason", "until", "ref", "status"}, ...]; NULL for none)
    findings  the check ids of a result's problems (outcome problem) and repairs (repaired),
              with the problem's words, the facts the report gives for it (JSON) and its
              remedy's command as the controller made it from them (before: as the report
              gave it); and for a report with more of either kind than are kept, a row of
              outcome "not kept" whose check id is that kind and whose words are how many
    texts     each distinct text of findings once (check ids, words, facts, commands)
    bodies    each distinct report as it was received, once, zlib-compressed with a preset
              dictionary; of one too large to keep, its size and an empty body
    dictionaries  that dictionary: reports of the first run that had any (reports of one
              checker are alike, so each costs a few hundred bytes instead of a few thousand)
    latest    each host's newest result (by its run's start)
    trend     the figures of the trend, as of each run: ready, not ready, not reached
    trend_problems  and the hosts that had each problem as of each run (check id, hosts)

"Consecutive" is among all runs by their starts: a run that does not check a host ends its
result there, so that a result holds for every run from its first to its newest, and a host
checked daily and found the same costs an update of its result's newest run, not a row. A
run written late, between runs a result holds for, splits it around itself unless it found
the host the same.

Each result also knows the host's result before it (previous: its result in the newest earlier
run that checked it), the run in which the host's state became what it is there (began), the
host's newest result in another state before that (replaced; NULL when none) and how many
times its state changed up to it, its first result counting as one (changes). So the page of
10,000 hosts over 50 runs reads the hosts' newest results, their history (a step back per
change) and the trend without reading every run's results.

The schema's version is SQLite's user_version; `connect` brings an older database up to this
one, a step at a time, each step in the transaction that sets its version. The newest run is
written in one transaction, so a reader never sees half of one, and two reports ending at once
both land: the second waits for the first (BUSY_TIMEOUT). A run older than others (an import)
is written a few thousand hosts at a time, each step a transaction, so that no other writer
waits long: until the last step it is pending, in no list of runs and no trend, each host's
history whole either with it or without it; cut off (a kill), it is taken up where it stopped
the next time it is written, and older results are not dropped until then.

A run's place in time is when it started. The fleet's state as of a run is, for every host not
retired, its newest result in that run or an earlier one; a host's baseline in a run is its
result in the newest earlier run that checked it. The trend's figures of a run count each host
by its newest result then, unless a retirement of the host covers the run's start: retiring a
host takes it off the page and out of the figures of later runs until a run checks it again,
but what earlier runs showed stays as it was. Retirements are kept as periods, so that a run's
figures are the same whatever the order in which runs and retirements were written. A run
written out of order (an import of a run older than others) counts the figures of every run
from it on again.

The database is in WAL mode: readers never block the writer, nor the writer them.

Everything stored came from a workstation: it goes in and out as SQL parameters only.
"""
import contextlib
import functools
import gc
import hashlib
from datetime import datetime, timedelta
import json
import re
import sqlite3
import time
import zlib
from collections import Counter

from model import WAIVER_STATES, Checked, Finding, Received, Result, Waiver

BUSY_TIMEOUT = 60  # seconds a writer waits for another to finish
COUNT_COLUMNS = ("qix_runtime", "qix_development", "lum_communication", "sov_communication",
                 "appc_communication")
SOURCES = ("ansible", "folder", "shared")
# The steps from each version to the next, the first from an empty file; never edited once
# released: a new version appends a step.
MIGRATIONS = [
    """
    CREATE TABLE runs (
        id INTEGER PRIMARY KEY,
        name TEXT NOT NULL,
        folder TEXT,
        started TEXT NOT NULL,
        ended TEXT,
        inventory INTEGER,
        host_limit TEXT,
        check_mode INTEGER,
        user TEXT,
        source TEXT NOT NULL,
        UNIQUE (name, started)
    );
    CREATE INDEX runs_started ON runs (started, id);
    CREATE TABLE hosts (
        id INTEGER PRIMARY KEY,
        name TEXT NOT NULL UNIQUE,
        retired TEXT
    );
    CREATE TABLE results (
        id INTEGER PRIMARY KEY,
        run INTEGER NOT NULL REFERENCES runs (id),
        host INTEGER NOT NULL REFERENCES hosts (id),
        state TEXT NOT NULL,
        reached INTEGER NOT NULL,
        exit_status INTEGER,
        qix_runtime INTEGER,
        qix_development INTEGER,
        lum_communication INTEGER,
        sov_communication INTEGER,
        appc_communication INTEGER,
        fixable INTEGER,
        ready INTEGER NOT NULL,
        reason TEXT NOT NULL,
        UNIQUE (run, host)
    );
    CREATE INDEX results_host ON results (host);
    CREATE TABLE texts (
        id INTEGER PRIMARY KEY,
        text TEXT NOT NULL UNIQUE
    );
    CREATE TABLE findings (
        result INTEGER NOT NULL REFERENCES results (id),
        position INTEGER NOT NULL,
        check_id INTEGER NOT NULL REFERENCES texts (id),
        outcome TEXT NOT NULL,
        category TEXT,
        words INTEGER REFERENCES texts (id),
        facts INTEGER REFERENCES texts (id),
        PRIMARY KEY (result, position)
    ) WITHOUT ROWID;
    CREATE INDEX findings_check ON findings (check_id, result);
    CREATE TABLE dictionaries (
        id INTEGER PRIMARY KEY,
        data BLOB NOT NULL
    );
    CREATE TABLE reports (
        result INTEGER PRIMARY KEY REFERENCES results (id),
        size INTEGER NOT NULL,
        dictionary INTEGER REFERENCES dictionaries (id),
        body BLOB NOT NULL
    );
    """,
    # Each result's place in its host's history (window functions: SQLite 3.25, 2018), each
    # host's newest result, and the trend's figures (left to recount(), which migrate() runs
    # after the steps: it reads problems).
    """
    ALTER TABLE results ADD COLUMN previous INTEGER;
    ALTER TABLE results ADD COLUMN began INTEGER;
    ALTER TABLE results ADD COLUMN replaced INTEGER;
    ALTER TABLE results ADD COLUMN changes INTEGER;
    CREATE TEMP TABLE chain AS
        WITH ordered AS (
            SELECT r.id, r.host, r.state, u.started, u.id AS run,
                   LAG(r.id) OVER host_order AS previous,
                   LAG(r.state) OVER host_order AS before,
                   LEAD(r.id) OVER host_order IS NULL AS newest
            FROM results r JOIN runs u ON u.id = r.run
            WINDOW host_order AS (PARTITION BY r.host ORDER BY u.started, u.id)),
        counted AS (
            SELECT *, SUM(before IS NULL OR before != state) OVER (
                PARTITION BY host ORDER BY started, run) AS changes
            FROM ordered)
        SELECT id, host, previous, changes, newest,
               FIRST_VALUE(run) OVER line AS began, FIRST_VALUE(previous) OVER line AS replaced
        FROM counted
        WINDOW line AS (PARTITION BY host, changes ORDER BY started, run);
    CREATE UNIQUE INDEX temp.chain_id ON chain (id);
    UPDATE results SET
        previous = (SELECT previous FROM chain WHERE chain.id = results.id),
        began = (SELECT began FROM chain WHERE chain.id = results.id),
        replaced = (SELECT replaced FROM chain WHERE chain.id = results.id),
        changes = (SELECT changes FROM chain WHERE chain.id = results.id);
    CREATE TABLE latest (
        host INTEGER PRIMARY KEY REFERENCES hosts (id),
        result INTEGER NOT NULL REFERENCES results (id)
    );
    INSERT INTO latest (host, result) SELECT host, id FROM chain WHERE newest;
    DROP TABLE chain;
    CREATE TABLE trend (
        run INTEGER PRIMARY KEY REFERENCES runs (id),
        ready INTEGER NOT NULL,
        not_ready INTEGER NOT NULL,
        not_reached INTEGER NOT NULL
    );
    CREATE TABLE trend_problems (
        run INTEGER NOT NULL REFERENCES runs (id),
        check_id INTEGER NOT NULL REFERENCES texts (id),
        hosts INTEGER NOT NULL,
        PRIMARY KEY (run, check_id)
    ) WITHOUT ROWID;
    """,
    # The command of a problem's remedy as the host's report made it, with its own folders.
    """
    ALTER TABLE findings ADD COLUMN command INTEGER REFERENCES texts (id);
    """,
    # What identifies a run whatever its folder's name, and retirements as periods: a host
    # retired now stays so until a run that started later checks it.
    """
    ALTER TABLE runs ADD COLUMN identity TEXT;
    CREATE INDEX runs_identity ON runs (identity);
    CREATE TABLE retirements (
        host INTEGER NOT NULL REFERENCES hosts (id),
        since TEXT NOT NULL,
        until TEXT,
        PRIMARY KEY (host, since)
    ) WITHOUT ROWID;
    INSERT INTO retirements (host, since) SELECT id, retired FROM hosts WHERE retired IS NOT NULL;
    """,
    # A result kept once for the consecutive runs that found it: from its first (run) to its
    # newest (last); what identifies it (digest: X'' for a result written before, which no
    # later one matches); each distinct report once (bodies). An index for finding the results
    # that retention may drop.
    """
    CREATE TABLE bodies (
        id INTEGER PRIMARY KEY,
        digest BLOB NOT NULL UNIQUE,
        size INTEGER NOT NULL,
        dictionary INTEGER REFERENCES dictionaries (id),
        body BLOB NOT NULL
    );
    INSERT INTO bodies (id, digest, size, dictionary, body)
        SELECT result, CAST('result ' || result AS BLOB), size, dictionary, body FROM reports;
    DROP TABLE reports;
    ALTER TABLE results ADD COLUMN last INTEGER REFERENCES runs (id);
    ALTER TABLE results ADD COLUMN digest BLOB;
    ALTER TABLE results ADD COLUMN report INTEGER REFERENCES bodies (id);
    UPDATE results SET last = run, digest = X'',
        report = (SELECT id FROM bodies WHERE bodies.id = results.id);
    CREATE INDEX results_last ON results (last) WHERE digest IS NOT NULL;
    """,
    # The profile and waivers in force for a host as of a result, so that a page as of an
    # older run shows what held then.
    """
    ALTER TABLE results ADD COLUMN requires TEXT;
    ALTER TABLE results ADD COLUMN waivers TEXT;
    """,
    # A run written late is written in steps, a share of its hosts at a time: until its last
    # step, the newest host done (pending; 0 before the first), and no run of the fleet's.
    """
    ALTER TABLE runs ADD COLUMN pending INTEGER;
    """,
]
VERSION = len(MIGRATIONS)
# A host's history on the page: its newest changes of state, and how many came before them.
HISTORY_SHOWN = 4
# Bytes of reports in the compression dictionary: zlib looks back this far.
DICTIONARY_SIZE = 32 << 10
# Facts kept of one finding: their JSON, at most this long (the report itself keeps all).
FACTS_LIMIT = 4000
# A run's start as it is kept.
TIME_FORMAT = "%Y-%m-%dT%H:%M:%S.%fZ"
STARTED = re.compile(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z")
# Hosts fitted in one step of a run written late: each step is a transaction of its own, so
# that other writers wait seconds, never BUSY_TIMEOUT.
LATE_STEP = 5000
# And the pause after each: a writer waiting for the database tries again every 100 ms at
# most (SQLite's busy handler), and would otherwise find the next step begun each time.
STEP_PAUSE = 0.15
# How many days of results are kept unless told otherwise: a year and a month, so that a
# year's pages can still be drawn.
KEEP_DAYS = 400
# The checker's start in its report, left out of what identifies the report's text: a host
# whose report says what it said the run before keeps its result.
REPORT_START = re.compile(rb'"started":\s?"[^"\\]{0,64}"')
# The columns of a result but its id and first run, and of a finding but its result.
RESULT_COLUMNS = ("host, state, reached, exit_status, " + ", ".join(COUNT_COLUMNS) +
                  ", fixable, ready, reason, previous, began, replaced, changes, last, digest, "
                  "report, requires, waivers")
FINDING_COLUMNS = "position, check_id, outcome, category, words, facts, command"


class HistoryError(Exception):
    """A database that cannot be used; the text says why."""


def connect(path, migrations=MIGRATIONS):
    """The database at `path`, made when missing and brought up to the newest schema."""
    try:
        db = sqlite3.connect(path, timeout=BUSY_TIMEOUT, isolation_level=None)
    except sqlite3.Error as error:
        raise HistoryError(f"{path}: {error}") from None
    try:
        db.execute("PRAGMA foreign_keys = ON")
        migrate(db, migrations)
        # Readers (a page being drawn, an sqlite3 shell) then never keep a run from being
        # written; set once, the file keeps it.
        db.execute("PRAGMA journal_mode = WAL")
    except sqlite3.DatabaseError as error:
        db.close()
        raise HistoryError(f"{path}: {error}") from None
    except HistoryError as error:
        db.close()
        raise HistoryError(f"{path}: {error}") from None
    return db


def migrate(db, migrations=MIGRATIONS):
    """Brings `db` from its version to len(migrations), each step with its version in one
    transaction; refuses a database of a newer version than this program knows, and one whose
    tables are not those of its version (another program's file). Then counts the trend's
    figures that are missing (every run's, after version 2's step)."""
    while True:
        with transaction(db):
            version = db.execute("PRAGMA user_version").fetchone()[0]
            if version > len(migrations):
                raise HistoryError(f"its schema is version {version}, newer than this program's "
                                   f"{len(migrations)}: use a newer fleet/report.py")
            check_tables(db, migrations, version)
            if version == len(migrations):
                recount(db)  # the figures of runs without any: after the step that added them
                return
            for statement in migrations[version].split(";"):
                if statement.strip():
                    db.execute(statement)
            db.execute(f"PRAGMA user_version = {version + 1:d}")


def check_tables(db, migrations, version):
    """HistoryError unless `db` holds the tables of schema version `version`, no more, no less:
    our steps are never run on another program's database."""
    found = {name for (name,) in db.execute(
        "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite\\_%' "
        "ESCAPE '\\'")}
    expected = tables_of(tuple(migrations[:version]))
    missing, others = sorted(expected - found), sorted(found - expected)
    if others:
        raise HistoryError("it is not a fleet history: it holds tables of another program ("
                           + ", ".join(map(repr, others[:5])) + ", ..." * (len(others) > 5)
                           + "); nothing changed")
    if missing:
        raise HistoryError(f"it is not a fleet history of schema version {version}: its tables "
                           + ", ".join(missing) + " are missing; nothing changed")


@functools.lru_cache(maxsize=None)
def tables_of(steps):
    """The names of the tables that `steps` make, run on an empty database in memory."""
    db = sqlite3.connect(":memory:", isolation_level=None)
    try:
        for step in steps:
            for statement in step.split(";"):
                if statement.strip():
                    db.execute(statement)
        return frozenset(name for (name,) in db.execute(
            "SELECT name FROM sqlite_master WHERE type = 'table'"))
    finally:
        db.close()


@contextlib.contextmanager
def transaction(db, begin="BEGIN IMMEDIATE"):
    """One transaction around the block: committed when it ends, rolled back when it raises.
    BEGIN IMMEDIATE takes the write lock at once, so a writer that has to wait does so before
    it reads anything (BUSY_TIMEOUT), never halfway through."""
    db.execute(begin)
    try:
        yield db
        db.execute("COMMIT")
    except BaseException:
        # Unless SQLite ended it already, as it does when the disk is full: then that error
        # is the one to tell, not "cannot rollback".
        if db.in_transaction:
            db.execute("ROLLBACK")
        raise


def add_run(db, run, hosts, step=LATE_STEP):
    """Writes run `run` (model.Run) and its hosts' results (model.Result); returns its id, and
    whether it was written now (False: the run is there already, and is left as it is).

    A host whose result is the one it had in the run just before costs an update of that
    result's newest run. The newest run is written in one transaction. A run written before
    others (late) also splits the results of the runs around it that it did not find again,
    and is written in steps of `step` hosts, each in a transaction of its own: until its last,
    it is pending, in no list of runs nor in the trend, and a run cut off there (a kill, a
    full disk) is taken up where it stopped when it is written again."""
    with transaction(db):
        found = known_run(db, run)
        if found:
            return found, False
        run_id = pending_run(db, run)
        if run_id is None:
            refuse_before_kept(db, run)
            run_id = begin_run(db, run, hosts)
            if db.execute("SELECT 1 FROM runs u JOIN runs m ON m.id = ? WHERE "
                          "(u.started, u.id) > (m.started, m.id)", (run_id,)).fetchone() is None:
                fit_hosts(db, run_id, hosts, compression(db, hosts))
                recount(db)  # this run's figures
                return run_id, True
            db.execute("UPDATE runs SET pending = 0 WHERE id = ?", (run_id,))
    while True:
        with transaction(db):
            if not late_step(db, run_id, hosts, step):
                return run_id, True
        time.sleep(STEP_PAUSE)


def refuse_before_kept(db, run):
    """HistoryError when run `run` started before a result whose earlier ones were dropped
    (forget): written there, it would stand for the results it no longer sees, and the
    changes counted up to the kept ones would be lost."""
    if db.execute("SELECT 1 FROM runs WHERE started > ?", (run.started,)).fetchone() and \
            db.execute("SELECT 1 FROM results r JOIN runs u ON u.id = r.run WHERE u.started > ? "
                       "AND r.previous IS NOT NULL AND NOT EXISTS (SELECT 1 FROM results p "
                       "WHERE p.id = r.previous) LIMIT 1", (run.started,)).fetchone():
        raise HistoryError(f"the run that started at {run.started} is older than the results "
                           "kept (--keep dropped those of its time): not written")


def begin_run(db, run, hosts):
    """Inserts run `run` and the hosts of `hosts` that are new, and ends the retirements that
    it ends; returns its id."""
    run_id = db.execute(
        "INSERT INTO runs (name, folder, started, ended, inventory, host_limit, check_mode, "
        "user, source, identity) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        (run.name, run.folder, run.started, run.ended, run.inventory, run.limit,
         None if run.check is None else int(run.check), run.user, run.source,
         run.identity)).lastrowid
    known = host_ids(db, hosts)
    # A retired host checked again by a run that started after it was retired is back
    # from that run on: its retirement ends there, whenever that run is written.
    retired = {host_id for (host_id,) in db.execute(
        "SELECT host FROM retirements WHERE since < ? AND (until IS NULL OR until > ?)",
        (run.started, run.started))}
    back = [known[host.host] for host in hosts if known[host.host] in retired]
    db.executemany("UPDATE retirements SET until = ? WHERE host = ? AND since < ? AND "
                   "(until IS NULL OR until > ?)",
                   [(run.started, host_id, run.started, run.started) for host_id in back])
    still_retired(db, back)
    return run_id


def host_ids(db, hosts):
    """{name: id} of every host the database knows, those of `hosts` it did not
    know added."""
    known = dict(db.execute("SELECT name, id FROM hosts"))
    db.executemany("INSERT INTO hosts (name) VALUES (?)",
                   [(name,) for name in dict.fromkeys(host.host for host in hosts)
                    if name not in known])
    return dict(db.execute("SELECT name, id FROM hosts"))


def late_step(db, run_id, hosts, step):
    """One step of run `run_id` written late: the next `step` hosts after the newest done,
    among its hosts and those with a result that holds across it; or, when none is left, its
    end: the run is no longer pending, and its figures and those of the runs after it are
    counted. Whether there is more to do. Called inside a transaction."""
    (done,) = db.execute("SELECT pending FROM runs WHERE id = ?", (run_id,)).fetchone()
    ids = host_ids(db, hosts)  # a run taken up again may hold hosts it did not before
    mine = {ids[host.host]: host for host in hosts}
    wanted = sorted(host_id for host_id in mine.keys() | spanning_hosts(db, run_id)
                    if host_id > done)[:step]
    if not wanted:
        db.execute("UPDATE runs SET pending = NULL WHERE id = ?", (run_id,))
        recount(db)
        return False
    fit_hosts(db, run_id, [mine[host_id] for host_id in wanted if host_id in mine],
              compression(db, hosts), wanted)
    db.execute("UPDATE runs SET pending = ? WHERE id = ?", (wanted[-1], run_id))
    return True


def spanning_hosts(db, run_id):
    """The hosts with a result that holds for runs on both sides of run `run_id`."""
    return {host for (host,) in db.execute(
        "SELECT DISTINCT r.host FROM runs u JOIN runs b ON (b.started, b.id) > "
        "(u.started, u.id) JOIN results r ON r.last = b.id JOIN runs a ON a.id = r.run "
        "WHERE u.id = ? AND (a.started, a.id) < (u.started, u.id)", (run_id,))}


def fit_hosts(db, run_id, hosts, dictionary, host_ids=None):
    """Writes the results of `hosts` in run `run_id`; where runs started after it, also
    splits the results of `host_ids` (all hosts when None) that hold across it."""
    texts, order = {}, Order(db, run_id)
    known = dict(db.execute("SELECT name, id FROM hosts"))
    listed(db, "step_hosts", [known[host.host] for host in hosts] if host_ids is None else
           host_ids)
    newest = {host: (first, last, (result, state, began, replaced, changes), digest, body)
              for host, result, first, last, state, began, replaced, changes, digest, body
              in db.execute(
                  "SELECT l.host, r.id, r.run, r.last, r.state, r.began, r.replaced, "
                  "r.changes, r.digest, r.report FROM step_hosts w JOIN latest l "
                  "ON l.host = w.id JOIN results r ON r.id = l.result")}
    extended, late = [], {}
    for host in hosts:
        host_id = known[host.host]
        findings, digest = kept_of(host)
        first, last, before, same, body = newest.get(host_id, (None,) * 5)
        if last is not None and order.after(last):
            late[host_id] = (host, findings, digest)  # results after this run: split
        elif last is not None and last == order.before and same == digest:
            extended.append((run_id, before[0]))
        else:
            # The same result after runs that did not check the host: the same report.
            result = write_result(db, run_id, host_id, host, findings, digest, texts,
                                  dictionary, link(before, host.state, run_id),
                                  body if same == digest else None)
            db.execute("INSERT OR REPLACE INTO latest (host, result) VALUES (?, ?)",
                       (host_id, result))
    db.executemany("UPDATE results SET last = ? WHERE id = ?", extended)
    if order.next is not None:
        place_late(db, run_id, order, late, texts, dictionary, host_ids)


class Order:
    """Where run `run_id` stands among the runs by their starts: the runs just before (before)
    and just after it (next), each None when there is none."""

    def __init__(self, db, run_id):
        runs = db.execute("SELECT id, started FROM runs ORDER BY started, id").fetchall()
        if not all(isinstance(started, str) for _, started in runs):
            raise HistoryError("a run's start is not text: runs cannot be put in order")
        runs = [run for run, _ in runs]
        self.place = {run: number for number, run in enumerate(runs)}
        at = self.place[run_id]
        self.at = at
        self.before = runs[at - 1] if at else None
        self.next = runs[at + 1] if at + 1 < len(runs) else None

    def after(self, run):
        return self.place[run] > self.at


def place_late(db, run_id, order, late, texts, dictionary, host_ids=None):
    """Fits run `run_id`, which started before others, between the results it falls into:
    a result that held for the runs on both sides of it holds for it too when the host's
    result there is the same, and is split in two around it otherwise or when it did not check
    the host; then the history of each host touched is linked again. `late`: {host id: (row,
    findings, digest)} of its hosts with results after it; `host_ids`: the hosts whose results
    to fit (None: all)."""
    spanning = db.execute(
        "SELECT r.id, r.host, r.digest FROM results r JOIN runs a ON a.id = r.run "
        "JOIN runs b ON b.id = r.last JOIN runs u ON u.id = ? "
        "WHERE (a.started, a.id) < (u.started, u.id) AND (b.started, b.id) > (u.started, u.id)"
        + " AND r.host IN (SELECT id FROM step_hosts)" * (host_ids is not None),
        (run_id,)).fetchall()
    for result, host_id, digest in spanning:
        if host_id in late and late[host_id][2] == digest:
            del late[host_id]  # the same result on both sides and here: it holds for this run
            continue
        split = db.execute(
            f"INSERT INTO results (run, {RESULT_COLUMNS}) SELECT ?, {RESULT_COLUMNS} "
            "FROM results WHERE id = ?", (order.next, result)).lastrowid
        db.execute(f"INSERT INTO findings (result, {FINDING_COLUMNS}) SELECT ?, "
                   f"{FINDING_COLUMNS} FROM findings WHERE result = ?", (split, result))
        db.execute("UPDATE results SET last = ? WHERE id = ?", (order.before, result))
    touched = {host_id for _, host_id, _ in spanning}
    for host_id, (host, findings, digest) in late.items():
        before = db.execute(
            "SELECT r.id, r.last, r.digest FROM results r JOIN runs u ON u.id = r.run "
            "JOIN runs m ON m.id = ? WHERE r.host = ? AND (u.started, u.id) < (m.started, m.id) "
            "ORDER BY u.started DESC, u.id DESC LIMIT 1", (run_id, host_id)).fetchone()
        after = db.execute(
            "SELECT r.id FROM results r WHERE r.host = ? AND r.run = ? AND r.digest = ?",
            (host_id, order.next, digest)).fetchone()
        if before and before[1] == order.before and before[2] == digest:
            db.execute("UPDATE results SET last = ? WHERE id = ?", (run_id, before[0]))
        elif after:  # the same result in the run after this one: it begins here now
            db.execute("UPDATE results SET run = ? WHERE id = ?", (run_id, after[0]))
        else:
            write_result(db, run_id, host_id, host, findings, digest, texts, dictionary,
                         (None,) * 4)
        touched.add(host_id)
    rechain(db, touched)


def known_run(db, run):
    """The id of run `run` when the database has it whole: the same identity, or for runs
    written without one, the same name and start; else None."""
    found = db.execute("SELECT id FROM runs WHERE (identity = ? OR name = ? AND started = ?) "
                       "AND pending IS NULL ORDER BY identity IS NULL LIMIT 1",
                       (run.identity, run.name, run.started)).fetchone()
    return found[0] if found else None


def pending_run(db, run):
    """The id of run `run` when the database has begun it, written late and cut off before
    its last step; else None."""
    found = db.execute("SELECT id FROM runs WHERE (identity = ? OR name = ? AND started = ?) "
                       "AND pending IS NOT NULL ORDER BY identity IS NULL LIMIT 1",
                       (run.identity, run.name, run.started)).fetchone()
    return found[0] if found else None


def still_retired(db, host_ids):
    """Sets hosts.retired of `host_ids` from their retirements: since when the one that no run
    has ended yet began, or NULL."""
    db.executemany("UPDATE hosts SET retired = (SELECT MAX(since) FROM retirements "
                   "WHERE host = hosts.id AND until IS NULL) WHERE id = ?",
                   [(host_id,) for host_id in host_ids])


def retirements(db):
    """{host id: [(since, until or None), ...]} of every retired host."""
    found = {}
    for host, since, until in db.execute("SELECT host, since, until FROM retirements"):
        found.setdefault(host, []).append((since, until))
    return found


def retired_at(periods, started):
    """Whether a host of retirements `periods` is retired as of a run that started at
    `started`."""
    return any(since <= started and (until is None or started < until)
               for since, until in periods)


def rechain(db, host_ids):
    """Sets previous, began, replaced and changes of every result of `host_ids`, and their newest
    result, from their results in the order of their runs' starts. A host's oldest result
    kept, when those before it were dropped (forget), keeps its own: the changes counted up to
    it, the dropped ones included."""
    listed(db, "wanted_hosts", host_ids)
    found, last = [], {}
    for result, host, state, run, dropped, *was in db.execute(
            "SELECT r.id, r.host, r.state, r.run, r.previous IS NOT NULL AND NOT EXISTS "
            "(SELECT 1 FROM results p WHERE p.id = r.previous), r.previous, r.began, "
            "r.replaced, r.changes FROM wanted_hosts w JOIN results r ON r.host = w.id "
            "JOIN runs u ON u.id = r.run ORDER BY r.host, u.started, u.id"):
        chain = tuple(was) if dropped and host not in last else link(last.get(host), state, run)
        if list(chain) != was:
            found.append((*chain, result))
        last[host] = (result, state, *chain[1:])
    db.executemany("UPDATE results SET previous = ?, began = ?, replaced = ?, changes = ? "
                   "WHERE id = ?", found)
    db.executemany("INSERT OR REPLACE INTO latest (host, result) VALUES (?, ?)",
                   [(host, values[0]) for host, values in last.items()])


def link(before, state, run):
    """Previous, began, replaced and changes of a host's result in `state` in run `run` whose
    previous result is `before` (its id, state, began, replaced and changes), or None."""
    if before is None:
        return None, run, None, 1
    result, was, began, replaced, changes = before
    if was == state:
        return result, began, replaced, changes
    return result, run, result, changes + 1


def listed(db, table, ids):
    """Temporary table `table` (a name of this module's) holding `ids`."""
    db.execute(f"CREATE TEMP TABLE IF NOT EXISTS {table} (id INTEGER PRIMARY KEY)")
    db.execute(f"DELETE FROM {table}")
    # One statement for all: a page of 100,000 hosts lists as many results, some twice.
    db.execute(f"INSERT OR IGNORE INTO {table} (id) SELECT value FROM json_each(?)",
               (json.dumps(list(ids)),))


def recount(db):
    """Counts the trend's figures of every run that has none, and of every run after it: each
    host by its newest result as of the run, unless a retirement of it covers the run's start.
    From the fleet just before the first run to count, each run changes only the hosts whose
    result begins in it. Called inside a transaction."""
    runs = db.execute("SELECT u.id, u.started, t.run IS NOT NULL FROM runs u LEFT JOIN trend t "
                      "ON t.run = u.id WHERE u.pending IS NULL ORDER BY u.started, u.id"
                      ).fetchall()
    first = next((number for number, (*_, counted) in enumerate(runs) if not counted), None)
    if first is None:
        return
    runs, place = runs[first:], runs[first][1::-1]
    listed(db, "wanted_runs", [run_id for run_id, *_ in runs])
    db.execute("DELETE FROM trend WHERE run IN (SELECT id FROM wanted_runs)")
    db.execute("DELETE FROM trend_problems WHERE run IN (SELECT id FROM wanted_runs)")
    now = newest_results(db, *place, including=False)
    listed(db, "wanted", now.values())
    states = dict(db.execute("SELECT r.id, r.state FROM wanted w JOIN results r ON r.id = w.id"))
    problems = {}
    for result, check in db.execute(
            "SELECT f.result, f.check_id FROM wanted w JOIN findings f ON f.result = w.id "
            "WHERE f.outcome = 'problem' UNION ALL "
            "SELECT f.result, f.check_id FROM wanted_runs w JOIN results r ON r.run = w.id "
            "JOIN findings f ON f.result = r.id WHERE f.outcome = 'problem'"):
        problems.setdefault(result, []).append(check)
    by_run = {}
    for run_id, host, result, state in db.execute(
            "SELECT r.run, r.host, r.id, r.state FROM wanted_runs w JOIN results r "
            "ON r.run = w.id"):
        by_run.setdefault(run_id, []).append((host, result))
        states[result] = state
    tally = Counter(states[result] for result in now.values())
    spread = Counter(check for result in now.values() for check in problems.get(result, ()))
    retired = retirements(db)
    for run_id, started, _ in runs:
        for host, result in by_run.get(run_id, ()):
            if host in now:
                tally[states[now[host]]] -= 1
                spread.subtract(problems.get(now[host], ()))
            now[host] = result
            tally[states[result]] += 1
            spread.update(problems.get(result, ()))
        gone = [now[host] for host, periods in retired.items()
                if host in now and retired_at(periods, started)]
        counted = tally - Counter(states[result] for result in gone)
        hosts = sum(counted.values())
        ready, unreached = counted["ready"], counted["not reached"]
        db.execute("INSERT INTO trend (run, ready, not_ready, not_reached) VALUES (?, ?, ?, ?)",
                   (run_id, ready, hosts - ready - unreached, unreached))
        spread_now = spread - Counter(check for result in gone
                                      for check in problems.get(result, ()))
        db.executemany("INSERT INTO trend_problems (run, check_id, hosts) VALUES (?, ?, ?)",
                       [(run_id, check, count) for check, count in spread_now.items()])


def newest_results(db, started, run_id, including=True):
    """{host id: its newest result in the run that started at `started` with id `run_id`
    (unless not `including`) or in an earlier one}: each host's newest result, or for a host
    checked after that run, the result before its first check after it."""
    found = dict(db.execute("SELECT host, result FROM latest"))
    for host, previous in db.execute(
            "SELECT r.host, r.previous FROM runs u JOIN results r ON r.run = u.id "
            "WHERE (u.started, u.id) " + (">" if including else ">=") + " (?, ?) "
            "ORDER BY u.started DESC, u.id DESC", (started, run_id)):
        if previous is None:
            found.pop(host, None)
        else:
            found[host] = previous
    return found


def text_id(db, text, texts):
    if text not in texts:
        db.execute("INSERT OR IGNORE INTO texts (text) VALUES (?)", (text,))
        texts[text] = db.execute("SELECT id FROM texts WHERE text = ?", (text,)).fetchone()[0]
    return texts[text]


def compression(db, hosts):
    """(id, bytes) of the dictionary that reports are compressed with: the database's, made
    from these hosts' reports when it has none yet; None when there is neither."""
    found = db.execute("SELECT id, data FROM dictionaries ORDER BY id DESC LIMIT 1").fetchone()
    if found:
        return found
    data = b""
    for host in hosts:
        raw = raw_of(host.report) if len(data) < DICTIONARY_SIZE else None
        if raw:
            data = raw[:DICTIONARY_SIZE] + data
    if not data:
        return None
    data = data[:DICTIONARY_SIZE]
    return db.execute("INSERT INTO dictionaries (data) VALUES (?)", (data,)).lastrowid, data


def kept_of(host):
    """The findings kept of a host's result (model.Result), as texts: [(check id, outcome,
    category, words, facts, command)]; and what identifies its result: a digest of all that is
    kept of it, its report's text but for the checker's start, which differs from run to run."""
    found = [(check, "problem", finding.category, finding.words, facts_text(finding.facts),
              finding.command) for check, finding in host.problems.items()]
    found += [(finding.check, "repaired", None, None, facts_text(finding.facts), None)
              for finding in host.repaired if finding.check not in host.problems]
    found += [(kind, "not kept", None, str(count), None, None)
              for kind, count in sorted(host.unkept.items()) if count]
    keys = report_keys(host.report)
    report = keys[1] if keys else host.report and host.report.size or None
    policy = policy_texts(host)
    key = json.dumps([host.state, host.exit, host.counts, host.fixable, host.reason or "",
                      found, report] + [policy] * (policy != (None, None)), ensure_ascii=False)
    return found, hashlib.blake2b(key.encode("utf-8", "surrogatepass"), digest_size=16).digest()


def policy_texts(host):
    """The requires and waivers columns of a host's result (model.Result): text, or None for
    the default profile and for no waivers."""
    return (" ".join(host.requires) if host.requires is not None else None,
            json.dumps([{"check": waiver.check, "reason": waiver.reason, "until": waiver.until,
                         "ref": waiver.ref, "status": waiver.status}
                        for waiver in host.waivers], ensure_ascii=False)
            if host.waivers else None)


def read_policy(requires, waivers):
    """(requires, waivers, what in them is damaged or None) of a result's columns as
    policy_texts writes them."""
    try:
        given = json.loads(waivers) if waivers is not None else []
        read = tuple(Waiver(**waiver) for waiver in given)
        if not all(isinstance(value, str) for waiver in read
                   for value in (waiver.check, waiver.reason, waiver.until)) or \
                not all(waiver.ref is None or isinstance(waiver.ref, str) for waiver in read) or \
                not all(waiver.status in (None, *WAIVER_STATES) for waiver in read):
            raise TypeError("a waiver of other values")
    except (ValueError, TypeError, RecursionError):
        return None, (), "its waivers are not waivers"
    if requires is not None and not isinstance(requires, str):
        return None, read, "its profile is not text"
    return (tuple(requires.split()) if requires is not None else None), read, None


def held(raw):
    """A report as received (model.Received), its bytes held in a fifth of the memory:
    compressed (packed), with what identifies them (keys)."""
    return Received(len(raw), packed=zlib.compress(raw, 1),
                    keys=report_keys(Received(len(raw), raw=raw)))


def report_keys(report):
    """What identifies a report as received (model.Received), and its text but for the
    checker's start; None for none, or one whose bytes are not kept."""
    if report is None:
        return None
    if report.keys:
        return report.keys
    if report.raw is None:
        return None
    return (hashlib.blake2b(report.raw, digest_size=16).digest(), hashlib.blake2b(
        REPORT_START.sub(b'"started": ""', report.raw, count=1), digest_size=16).hexdigest())


def raw_of(report):
    """The bytes of a report as received (model.Received, or None), whole; or None."""
    if report is None:
        return None
    if report.packed is not None:
        return zlib.decompress(report.packed)
    return report.raw


def facts_text(facts):
    if not isinstance(facts, dict) or not facts:
        return None
    text = json.dumps(facts, sort_keys=True, ensure_ascii=False)
    return text if len(text) <= FACTS_LIMIT else None


def write_result(db, run_id, host_id, host, findings, digest, texts, dictionary, chain,
                 body=None):
    """Writes a host's result of run `run_id`, kept_of's `findings` and `digest`; `chain`: its
    previous, began, replaced and changes; `body`: its report's, when that is kept already.
    Returns its id."""
    counts = host.counts or [None] * len(COUNT_COLUMNS)
    result = db.execute(
        "INSERT INTO results (run, host, state, reached, exit_status, "
        + ", ".join(COUNT_COLUMNS) + ", fixable, ready, reason, previous, began, replaced, "
        "changes, last, digest, report, requires, waivers) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        (run_id, host_id, host.state,
         int(host.state != "not reached"), host.exit, *counts, host.fixable,
         int(host.state == "ready"), host.reason or "", *chain, run_id, digest,
         body or body_of(db, host, dictionary), *policy_texts(host))).lastrowid
    db.executemany(
        f"INSERT INTO findings (result, {FINDING_COLUMNS}) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
        [(result, position, text_id(db, check, texts), outcome, category,
          text_id(db, words, texts) if words is not None else None,
          text_id(db, facts, texts) if facts is not None else None,
          text_id(db, command, texts) if command is not None else None)
         for position, (check, outcome, category, words, facts, command)
         in enumerate(findings)])
    return result


def body_of(db, host, dictionary):
    """The id of the host's report in bodies, written when no report the same is there yet;
    None for a host without one. A report too large to keep is its size and an empty body."""
    report = host.report
    keys = report_keys(report)
    if keys:
        digest = keys[0]
    elif report and report.size:
        digest = b"size %d" % report.size
    else:
        return None
    found = db.execute("SELECT id FROM bodies WHERE digest = ?", (digest,)).fetchone()
    if found:
        return found[0]
    if not keys:
        return db.execute("INSERT INTO bodies (digest, size, body) VALUES (?, ?, ?)",
                          (digest, report.size, b"")).lastrowid
    raw = raw_of(report)
    number, data = dictionary or (None, b"")
    packer = zlib.compressobj(9, zdict=data) if data else zlib.compressobj(9)
    return db.execute("INSERT INTO bodies (digest, size, dictionary, body) VALUES (?, ?, ?, ?)",
                      (digest, len(raw), number, packer.compress(raw) + packer.flush())
                      ).lastrowid


def report_bytes(db, result):
    """The report of result `result` as it was received in the result's first run, or None
    (also for a report that was too large to keep)."""
    row = db.execute("SELECT b.body, d.data, b.size FROM results r JOIN bodies b "
                     "ON b.id = r.report LEFT JOIN dictionaries d ON d.id = b.dictionary "
                     "WHERE r.id = ?", (result,)).fetchone()
    if not row or row[2] and not row[0]:
        return None
    unpacker = zlib.decompressobj(zdict=row[1]) if row[1] else zlib.decompressobj()
    return unpacker.decompress(row[0]) + unpacker.flush()


def retire(db, names, when):
    """Retires the hosts of `names` as of `when`, in one transaction: each leaves the fleet's
    state until a run that started later checks it again, and the figures of the runs between.
    Returns the names that the database does not know (and leaves them)."""
    with transaction(db):
        known = dict(db.execute("SELECT name, id FROM hosts"))
        host_ids = {known[name] for name in names if name in known}
        # Until the first run since that checked the host: one that a result of it holds for.
        db.executemany(
            "INSERT OR IGNORE INTO retirements (host, since, until) VALUES (?, ?, (SELECT "
            "MIN(u.started) FROM results r JOIN runs a ON a.id = r.run JOIN runs b "
            "ON b.id = r.last JOIN runs u ON (u.started, u.id) >= (a.started, a.id) AND "
            "(u.started, u.id) <= (b.started, b.id) WHERE r.host = ? AND u.started > ?))",
            [(host_id, when, host_id, when) for host_id in host_ids])
        still_retired(db, host_ids)
        # Runs that started since (a run recorded late, a clock ahead) are counted again.
        listed(db, "wanted_runs", [run_id for (run_id,) in db.execute(
            "SELECT id FROM runs WHERE started >= ?", (when,))])
        db.execute("DELETE FROM trend WHERE run IN (SELECT id FROM wanted_runs)")
        db.execute("DELETE FROM trend_problems WHERE run IN (SELECT id FROM wanted_runs)")
        recount(db)
    return [name for name in names if name not in known]


def forget(db, days):
    """Drops what no page drawn as of a run kept needs: of the results older than `days`
    before the newest run's start (none of those runs' results holds for a later run), the
    findings and reports, and the results themselves but for the few steps back a page's
    history shows; then the texts and reports that nothing holds any more. Runs and their
    trend's figures are kept, and so is every host's result as of the oldest run kept, and its
    result before, however old. Returns how many results lost their findings."""
    # It deletes only what nothing refers to: SQLite's own check of that would read the
    # whole of a referring table for each row deleted (results.report, findings.words have no
    # index), hours for a year's first drop.
    db.execute("PRAGMA foreign_keys = OFF")
    try:
        with transaction(db):
            return drop_before(db, days)
    finally:
        db.execute("PRAGMA foreign_keys = ON")


def drop_before(db, days):
    if db.execute("SELECT 1 FROM runs WHERE pending IS NOT NULL").fetchone():
        return 0  # a run cut off while written late, to be taken up: it may need what is old
    newest = db.execute("SELECT MAX(started) FROM runs").fetchone()[0]
    if not isinstance(newest, str) or not STARTED.fullmatch(newest):
        return 0
    cutoff = (datetime.strptime(newest, TIME_FORMAT) - timedelta(days=days)).strftime(
        TIME_FORMAT)
    first = db.execute("SELECT started, id FROM runs WHERE started >= ? ORDER BY started, id "
                       "LIMIT 1", (cutoff,)).fetchone()
    listed(db, "wanted_runs", [run for (run,) in db.execute(
        "SELECT id FROM runs WHERE (started, id) < (?, ?)", first)])
    old = {result for (result,) in db.execute(
        "SELECT r.id FROM wanted_runs w JOIN results r ON r.last = w.id "
        "WHERE r.digest IS NOT NULL")}
    if not old:
        return 0
    # What a page as of the oldest run kept shows: each host's result, and its baseline.
    needed = set(newest_results(db, *first).values())
    needed.update(previous for (previous,) in db.execute(
        "SELECT previous FROM results WHERE run = ? AND previous IS NOT NULL", (first[1],)))
    old -= needed
    if not old:
        return 0
    # The steps back a page's history takes from a result shown as of a run kept.
    shown = needed | {result for (result,) in db.execute(
        "SELECT r.id FROM results r JOIN runs u ON u.id = r.run WHERE (u.started, u.id) >= "
        "(?, ?)", first)}
    steps = set()
    for _ in range(HISTORY_SHOWN - 1):
        listed(db, "wanted", shown)
        shown = {replaced for (replaced,) in db.execute(
            "SELECT r.replaced FROM wanted w JOIN results r ON r.id = w.id "
            "WHERE r.replaced IS NOT NULL")} - steps
        steps |= shown
    listed(db, "wanted", old)
    db.execute("DELETE FROM findings WHERE result IN (SELECT id FROM wanted)")
    db.execute("UPDATE results SET digest = NULL, report = NULL WHERE id IN "
               "(SELECT id FROM wanted)")
    listed(db, "wanted", old - steps)
    db.execute("DELETE FROM results WHERE id IN (SELECT id FROM wanted)")
    db.execute("DELETE FROM bodies WHERE id NOT IN (SELECT report FROM results "
               "WHERE report IS NOT NULL)")
    db.execute("DELETE FROM texts WHERE id NOT IN (SELECT check_id FROM findings) AND "
               "id NOT IN (SELECT words FROM findings WHERE words IS NOT NULL) AND "
               "id NOT IN (SELECT facts FROM findings WHERE facts IS NOT NULL) AND "
               "id NOT IN (SELECT command FROM findings WHERE command IS NOT NULL) AND "
               "id NOT IN (SELECT check_id FROM trend_problems)")
    return len(old)


def host_names(db):
    """The name of every host the database knows."""
    return [name for (name,) in db.execute("SELECT name FROM hosts")]


def run_of(db, name, started):
    row = db.execute("SELECT id FROM runs WHERE name = ? AND started = ?",
                     (name, started)).fetchone()
    return row[0] if row else None


def fleet(db, run_id, top=5):
    """The fleet as of run `run_id`, read in one transaction: a dict with
        runs       [(id, name, started, limit, check), ...] up to this run, oldest first
        trend      [{"ready": n, "not ready": n, "not reached": n, "hosts": n}, ...] per run:
                   the fleet's state as of that run, as counted then; this run's point is
                   counted from `hosts`, so that it is what the page lists
        problems   [(check id, [hosts with it as of each run])] for the `top` checks whose
                   count moved most over the runs (the sum of its steps up and down), of
                   those that moved at all; most hosts now, then the check id, break ties
        hosts      the state: a result (model.Result) per host not retired, with where it
                   stands (checked: model.Checked, its history the newest HISTORY_SHOWN
                   changes of state)
        baselines  {host: its result in the newest earlier run that checked it} for the
                   hosts of this run that have one
    Hosts retired now, or as of this run, are left out of the state and the baselines."""
    with transaction(db, "BEGIN"), uncollected():
        return read_fleet(db, run_id, top)


@contextlib.contextmanager
def uncollected():
    """No collection of cyclic garbage in the block: it makes hundreds of thousands of objects
    that hold no cycles, and collecting would walk them again and again (a third of the
    time of the fleet's state at 100,000 hosts)."""
    was = gc.isenabled()
    gc.disable()
    try:
        yield
    finally:
        if was:
            gc.enable()


def read_fleet(db, run_id, top):
    mine = db.execute("SELECT started, id FROM runs WHERE id = ?", (run_id,)).fetchone()
    every = db.execute("SELECT id, name, started, host_limit, check_mode, pending FROM runs "
                       "WHERE (started, id) <= (?, ?) ORDER BY started, id", mine).fetchall()
    of_run = {run[0]: run[:5] for run in every}
    # A run still being written late is none of the fleet's runs yet.
    runs = [run[:5] for run in every if run[5] is None or run[0] == run_id]
    # Hosts retired now, and those retired as of this run (checked again since).
    retired = {row[0] for row in db.execute("SELECT id FROM hosts WHERE retired IS NOT NULL")}
    retired.update(host for host, periods in retirements(db).items()
                   if retired_at(periods, mine[0]))
    newest = {host: result for host, result in newest_results(db, *mine).items()
              if host not in retired}
    story = histories(db, newest.values())
    # A host checked in this run: its baseline is its result before, when this run's began
    # here, else the same result, which held for the run before too.
    baseline = {}
    for host, result in sorted(newest.items()):
        last, first, previous, _, _ = story[result]
        if last not in of_run or last == run_id:
            if first != run_id:
                baseline[host] = result
            elif previous is not None:
                baseline[host] = previous
    found = rows(db, set(newest.values()) | set(baseline.values()))
    state = []
    for result in newest.values():
        last, _, _, history, older = story[result]
        # Checked last in this run when its result holds for a later run too.
        run = of_run.get(last, of_run[run_id])
        parts, (requires, waivers), damage = found[result]
        state.append(Result(*parts, checked=Checked(
            run[1], run[2], run[0] == run_id, [(of_run[at][2], what) for at, what in history],
            older), damage=damage, requires=requires, waivers=waivers))
    names = dict(db.execute("SELECT id, name FROM hosts"))

    trend = [{"ready": ready, "not ready": not_ready, "not reached": unreached,
              "hosts": ready + not_ready + unreached}
             for ready, not_ready, unreached in db.execute(
                 "SELECT t.ready, t.not_ready, t.not_reached FROM runs u JOIN trend t "
                 "ON t.run = u.id WHERE (u.started, u.id) < (?, ?) ORDER BY u.started, u.id",
                 mine)]
    tally = Counter(row.state for row in state)
    trend.append({"ready": tally["ready"], "not reached": tally["not reached"],
                  "not ready": len(state) - tally["ready"] - tally["not reached"],
                  "hosts": len(state)})
    spread = Counter(check for row in state for check in row.problems)
    return {"runs": runs, "trend": trend, "hosts": state,
            "problems": problem_trend(db, runs, spread, top),
            "baselines": {names[host]: as_result(found[result])
                          for host, result in baseline.items()}}


def as_result(row):
    """A host's result (model.Result) from a row of rows()."""
    parts, (requires, waivers), damage = row
    return Result(*parts, damage=damage, requires=requires, waivers=waivers)


def histories(db, results):
    """{result: (its newest run, its first run, its previous result, [(run, state),
    ...] the newest HISTORY_SHOWN changes of its host's state up to it, oldest first, how many
    changes came before those)}, each change a step back through `replaced`, all in one
    statement."""
    steps = [f"LEFT JOIN results r{step} ON r{step}.id = r{step - 1}.replaced"
             for step in range(1, HISTORY_SHOWN)]
    listed(db, "wanted", results)
    found = {}
    for result, last, first, previous, changes, *points in db.execute(
            "SELECT r0.id, r0.last, r0.run, r0.previous, r0.changes, " +
            ", ".join(f"r{step}.began, r{step}.state" for step in range(HISTORY_SHOWN)) +
            " FROM wanted w JOIN results r0 ON r0.id = w.id " + " ".join(steps)):
        points = [(points[at], points[at + 1]) for at in range(len(points) - 2, -1, -2)
                  if points[at] is not None]
        found[result] = (last, first, previous, points, changes - len(points))
    return found


def problem_trend(db, runs, spread, top):
    """[(check, [hosts with it as of each run])] of the `top` checks that moved most: the
    trend's figures of the runs before the last, and `spread` (hosts with each problem now)
    for the last. A check missing from a run's figures had no host then."""
    number = {run[0]: index for index, run in enumerate(runs[:-1])}
    listed(db, "wanted", number)
    points = {check: [0] * (len(runs) - 1) + [hosts] for check, hosts in spread.items()}
    for check, run, hosts in db.execute(
            "SELECT c.text, p.run, p.hosts FROM wanted w JOIN trend_problems p ON p.run = w.id "
            "JOIN texts c ON c.id = p.check_id"):
        points.setdefault(check, [0] * len(runs))[number[run]] = hosts
    moved = {check: sum(abs(b - a) for a, b in zip(counts, counts[1:]))
             for check, counts in points.items()}
    ranked = sorted((check for check in points if moved[check]),
                    key=lambda check: (-moved[check], -points[check][-1], check))[:top]
    return [(check, points[check]) for check in ranked]


def facts_of(text):
    """The facts of a finding from their JSON as kept, or NOT_JSON."""
    try:
        return json.loads(text)
    except (ValueError, TypeError, RecursionError):
        return NOT_JSON


NOT_JSON = object()


def rows(db, results):
    """{result id: (the host's result as model.Result's fields: host to unkept, and requires
    and waivers, what in it is damaged or None)} of `results`, read through a temporary table
    of ids."""
    listed(db, "wanted", results)
    found, findings = {}, {}
    policies = {}
    for (result, name, state, exit_status, *counts, fixable, reason, requires,
         waivers) in db.execute(
            "SELECT r.id, h.name, r.state, r.exit_status, " + ", ".join(
                f"r.{column}" for column in COUNT_COLUMNS) + ", r.fixable, r.reason, "
            "r.requires, r.waivers "
            "FROM wanted w JOIN results r ON r.id = w.id JOIN hosts h ON h.id = r.host"):
        found[result] = (name, state, reason, None if counts[0] is None else tuple(counts),
                         fixable, exit_status)
        fault = None
        if requires is not None or waivers is not None:  # else the default, as most are
            *policies[result], fault = read_policy(requires, waivers)
        findings[result] = ({}, [], {}, [fault] if fault else [])
    # The findings by their texts' ids, each text read and its facts parsed once: most are
    # the same on many hosts. The wanted results first, so that only their findings are read.
    listed_findings = db.execute(
        "SELECT f.result, f.check_id, f.outcome, f.category, f.words, f.facts, f.command "
        "FROM wanted CROSS JOIN findings f ON f.result = wanted.id "
        "ORDER BY f.result, f.position").fetchall()
    texts = dict(db.execute(
        "SELECT t.id, t.text FROM json_each(?) j JOIN texts t ON t.id = j.value",
        (json.dumps(list({text for row in listed_findings for text in row[1:2] + row[4:]
                          if text is not None})),)))
    parsed = {}
    for result, check, outcome, category, words, facts, command in listed_findings:
        problems, repaired, unkept, damage = findings[result]
        if check not in texts:
            continue  # a finding of no check's: not one
        check, words, command = texts[check], texts.get(words), texts.get(command)
        if texts.get(facts) is not None:
            if facts not in parsed:
                parsed[facts] = facts_of(texts[facts])
            facts = parsed[facts]
            if facts is NOT_JSON:
                facts = None
                damage.append(f"the facts of {check} are not JSON")
            elif not isinstance(facts, dict):
                damage.append("facts that are not an object")
        else:
            facts = None
        if outcome == "problem":
            problems[check] = Finding(check, words or "", category, facts, command)
        elif outcome == "not kept":
            unkept[check] = words
        else:
            repaired.append(Finding(check, facts=facts))
    db.execute("DELETE FROM wanted")
    for result, row in found.items():
        problems, repaired, unkept, damage = findings[result]
        found[result] = ((*row, problems, tuple(repaired), unkept),
                         policies.get(result, (None, ())), damage[0] if damage else None)
    return found
