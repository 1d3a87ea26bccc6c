"""The fleet over time: every run of the fleet report in one SQLite database, fleet.db.

One file an administrator can copy, back up and query with the `sqlite3` shell, written through
Python's own sqlite3 (no server, nothing to install). Its tables:

    runs      one row per run: its name (the run folder's), folder, when it started and ended
              (UTC, YYYY-MM-DDTHH:MM:SS.ffffffZ), the inventory's size, Ansible's --limit,
              whether it ran with --check, the controller's user, and where it came from
              (ansible, folder: an imported run folder, shared: reports without Ansible)
    hosts     one row per host name ever seen; retired: when it was retired (--retire)
    results   one row per host and run: its state, reached, exit status, the five counts,
              fixable, ready and the reason it has no usable report
    findings  the check ids of a result's problems (outcome problem) and repairs (repaired),
              with the problem's words and the facts the report gives for it (JSON)
    texts     each distinct text of findings once (check ids, words, facts)
    reports   the report as it was received, zlib-compressed with a preset dictionary
    dictionaries  that dictionary: reports of the first run that had any (reports of one
              checker are alike, so each costs a few hundred bytes instead of a few thousand)

The schema's version is SQLite's user_version; `connect` brings an older database up to this
one, a step at a time, each step in the transaction that sets its version. A run is written
in one transaction, so a reader never sees half of one, and two reports ending at once both
land: the second waits for the first (BUSY_TIMEOUT).

A run's place in time is when it started. The fleet's state as of a run is, for every host not
retired, its newest result in that run or an earlier one; a host's baseline in a run is its
result in the newest earlier run that checked it.

Everything stored came from a workstation: it goes in and out as SQL parameters only.
"""
import json
import sqlite3
import zlib
from collections import Counter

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
]
VERSION = len(MIGRATIONS)
# Bytes of reports in the compression dictionary: zlib looks back this far.
DICTIONARY_SIZE = 32 << 10
# Facts kept of one finding: their JSON, at most this long (the report itself keeps all).
FACTS_LIMIT = 4000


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
    except sqlite3.DatabaseError as error:
        db.close()
        raise HistoryError(f"{path}: {error}") from None
    except HistoryError as error:
        db.close()
        raise HistoryError(f"{path}: {error}") from None
    return db


def migrate(db, migrations=MIGRATIONS):
    """Brings `db` from its version to len(migrations), each step with its version in one
    transaction; refuses a database of a newer version than this program knows."""
    while True:
        db.execute("BEGIN IMMEDIATE")
        try:
            version = db.execute("PRAGMA user_version").fetchone()[0]
            if version > len(migrations):
                raise HistoryError(f"its schema is version {version}, newer than this program's "
                                   f"{len(migrations)}: use a newer fleet/report.py")
            if version == len(migrations):
                db.execute("COMMIT")
                return
            for statement in migrations[version].split(";"):
                if statement.strip():
                    db.execute(statement)
            db.execute(f"PRAGMA user_version = {version + 1:d}")
            db.execute("COMMIT")
        except BaseException:
            db.execute("ROLLBACK")
            raise


def add_run(db, run, hosts):
    """Writes run `run` (a dict: name, folder, started, ended, inventory, limit, check, user,
    source) and its hosts' rows in one transaction; returns its id, and whether it was written
    now (False: a run of that name and start is there already, and is left as it is).

    A host's row: host, state, counts (five, or None), fixable, exit, reason, problems
    ({check id: (words, category)}), repaired (check ids), and optionally facts ({check id:
    JSON-ready object}) and raw (the report's bytes as received)."""
    db.execute("BEGIN IMMEDIATE")
    try:
        found = db.execute("SELECT id FROM runs WHERE name = ? AND started = ?",
                           (run["name"], run["started"])).fetchone()
        if found:
            db.execute("COMMIT")
            return found[0], False
        run_id = db.execute(
            "INSERT INTO runs (name, folder, started, ended, inventory, host_limit, check_mode, "
            "user, source) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
            (run["name"], run.get("folder"), run["started"], run.get("ended"),
             run.get("inventory"), run.get("limit"),
             None if run.get("check") is None else int(run["check"]), run.get("user"),
             run["source"])).lastrowid
        texts, dictionary = {}, compression(db, hosts)
        known = dict(db.execute("SELECT name, id FROM hosts"))
        # A retired host checked again by a run that started after it was retired is back.
        back = {name for (name,) in db.execute("SELECT name FROM hosts WHERE retired < ?",
                                               (run["started"],))}
        db.executemany("UPDATE hosts SET retired = NULL WHERE name = ?",
                       [(host["host"],) for host in hosts if host["host"] in back])
        for host in hosts:
            if host["host"] not in known:
                known[host["host"]] = db.execute("INSERT INTO hosts (name) VALUES (?)",
                                                 (host["host"],)).lastrowid
            write_result(db, run_id, known[host["host"]], host, texts, dictionary)
        db.execute("COMMIT")
        return run_id, True
    except BaseException:
        db.execute("ROLLBACK")
        raise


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
        if host.get("raw") and len(data) < DICTIONARY_SIZE:
            data = host["raw"][:DICTIONARY_SIZE] + data
    if not data:
        return None
    data = data[:DICTIONARY_SIZE]
    return db.execute("INSERT INTO dictionaries (data) VALUES (?)", (data,)).lastrowid, data


def write_result(db, run_id, host_id, host, texts, dictionary):
    counts = host["counts"] or [None] * len(COUNT_COLUMNS)
    result = db.execute(
        "INSERT INTO results (run, host, state, reached, exit_status, "
        + ", ".join(COUNT_COLUMNS) + ", fixable, ready, reason) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        (run_id, host_id, host["state"],
         int(host["state"] != "not reached"), host["exit"], *counts, host["fixable"],
         int(host["state"] == "ready"), host["reason"] or "")).lastrowid
    facts = host.get("facts") or {}
    found = [(check, "problem", category, text_id(db, words, texts))
             for check, (words, category) in host["problems"].items()]
    found += [(check, "repaired", None, None) for check in host["repaired"]
              if check not in host["problems"]]
    db.executemany("INSERT INTO findings (result, position, check_id, outcome, category, words, "
                   "facts) VALUES (?, ?, ?, ?, ?, ?, ?)",
                   [(result, position, text_id(db, check, texts), outcome, category, words,
                     facts_id(db, facts.get(check), texts))
                    for position, (check, outcome, category, words) in enumerate(found)])
    if host.get("raw") is not None:
        number, data = dictionary or (None, b"")
        packer = zlib.compressobj(9, zdict=data) if data else zlib.compressobj(9)
        db.execute("INSERT INTO reports (result, size, dictionary, body) VALUES (?, ?, ?, ?)",
                   (result, len(host["raw"]), number,
                    packer.compress(host["raw"]) + packer.flush()))


def facts_id(db, facts, texts):
    if not isinstance(facts, dict) or not facts:
        return None
    text = json.dumps(facts, sort_keys=True, ensure_ascii=False)
    return text_id(db, text, texts) if len(text) <= FACTS_LIMIT else None


def report_bytes(db, result):
    """The report of result `result` as it was received, or None."""
    row = db.execute("SELECT r.body, d.data FROM reports r LEFT JOIN dictionaries d "
                     "ON d.id = r.dictionary WHERE r.result = ?", (result,)).fetchone()
    if not row:
        return None
    unpacker = zlib.decompressobj(zdict=row[1]) if row[1] else zlib.decompressobj()
    return unpacker.decompress(row[0]) + unpacker.flush()


def retire(db, name, when):
    """Retires host `name` as of `when`: it leaves the fleet's state until a run that started
    later checks it again. HistoryError when the database does not know it."""
    db.execute("BEGIN IMMEDIATE")
    try:
        changed = db.execute("UPDATE hosts SET retired = ? WHERE name = ?",
                             (when, name)).rowcount
        db.execute("COMMIT")
    except BaseException:
        db.execute("ROLLBACK")
        raise
    if not changed:
        raise HistoryError(f"no host {name!r} in the database")


def run_of(db, name, started):
    row = db.execute("SELECT id FROM runs WHERE name = ? AND started = ?",
                     (name, started)).fetchone()
    return row[0] if row else None


def fleet(db, run_id, top=5):
    """The fleet as of run `run_id`, read in one transaction: a dict with
        runs       [(id, name, started, limit, check), ...] up to this run, oldest first
        trend      [{"ready": n, "not ready": n, "not reached": n, "hosts": n}, ...] per run:
                   the fleet's state as of that run
        problems   [(check id, [hosts with it as of each run])] for the `top` checks most
                   hosts have now
        hosts      the state: a row per host not retired (as add_run takes them) with "run"
                   (the run's name), "started" and "here" (checked in this run), and
                   "history": [(started, state), ...] each time its state changed
        baselines  {host: its row in the newest earlier run that checked it} for the hosts of
                   this run that have one
    Retired hosts are left out of all of them."""
    db.execute("BEGIN")
    try:
        return read_fleet(db, run_id, top)
    finally:
        db.execute("COMMIT")


def read_fleet(db, run_id, top):
    mine = db.execute("SELECT started, id FROM runs WHERE id = ?", (run_id,)).fetchone()
    runs = db.execute("SELECT id, name, started, host_limit, check_mode FROM runs "
                      "WHERE (started, id) <= (?, ?) ORDER BY started, id", mine).fetchall()
    retired = {row[0] for row in db.execute("SELECT id FROM hosts WHERE retired IS NOT NULL")}
    # One pass over the runs' results, oldest run first, keeping each host's newest result;
    # 500,000 of them (10,000 hosts, 50 runs) take well under a second.
    latest, baseline, changes, per_run, trend = {}, {}, {}, [], []
    tally = dict.fromkeys(("ready", "not ready", "not reached", "run failed", "inconsistent"), 0)
    for number, (this, *_) in enumerate(runs):
        results = db.execute("SELECT host, id, state FROM results WHERE run = ?",
                             (this,)).fetchall()
        if retired:
            results = [row for row in results if row[0] not in retired]
        per_run.append(results)
        for host, result, state in results:
            before = latest.get(host)
            if before is None:
                changes[host] = [(number, state)]
            else:
                tally[before[2]] -= 1
                if before[2] != state:
                    changes[host].append((number, state))
                if this == run_id:
                    baseline[host] = before[1]
            latest[host] = (number, result, state)
            tally[state] = tally.get(state, 0) + 1
        trend.append(summary(tally))

    hosts = rows(db, [result for _, result, _ in latest.values()])
    earlier = rows(db, list(baseline.values()))
    names = dict(db.execute("SELECT id, name FROM hosts"))
    state = []
    for host, (number, result, _) in latest.items():
        row = hosts[result]
        row.update(run=runs[number][1], started=runs[number][2], here=number == len(runs) - 1,
                   history=[(runs[at][2], what) for at, what in changes[host]])
        state.append(row)
    spread = Counter(check for row in state for check in row["problems"])
    ranked = sorted(spread, key=lambda check: (-spread[check], check))[:top]
    return {"runs": runs, "trend": trend, "hosts": state,
            "problems": problem_trend(db, ranked, per_run),
            "baselines": {names[host]: earlier[result] for host, result in baseline.items()}}


def summary(tally):
    ready, unreached = tally["ready"], tally["not reached"]
    hosts = sum(tally.values())
    return {"hosts": hosts, "ready": ready, "not ready": hosts - ready - unreached,
            "not reached": unreached}


def problem_trend(db, checks, per_run):
    """[(check, [hosts with it as of each run])] for `checks`, from the runs' results. Each
    result's problems among `checks` are a bit mask, so that a host's unchanged problems cost
    one comparison a run."""
    if not checks:
        return []
    bits = {}
    for number, check in enumerate(checks):
        found = db.execute("SELECT id FROM texts WHERE text = ?", (check,)).fetchone()
        if found:
            bits[found[0]] = 1 << number
    having = {}
    for result, check in db.execute(
            "SELECT result, check_id FROM findings WHERE outcome = 'problem' AND check_id IN (" +
            ", ".join("?" * len(bits)) + ")", list(bits)):
        having[result] = having.get(result, 0) | bits[check]
    now, tally, points = {}, [0] * len(checks), []
    for results in per_run:
        for host, result, _ in results:
            old, new = now.get(host, 0), having.get(result, 0)
            if old != new:
                for number in range(len(checks)):
                    tally[number] += ((new >> number) & 1) - ((old >> number) & 1)
                now[host] = new
        points.append(list(tally))
    return [(check, [point[number] for point in points]) for number, check in enumerate(checks)]


def rows(db, results):
    """{result id: the host's row} of `results`, read through a temporary table of ids."""
    db.execute("CREATE TEMP TABLE IF NOT EXISTS wanted (id INTEGER PRIMARY KEY)")
    db.execute("DELETE FROM wanted")
    db.executemany("INSERT OR IGNORE INTO wanted (id) VALUES (?)", ((id,) for id in results))
    found = {}
    for (result, name, state, exit_status, *counts, fixable, reason) in db.execute(
            "SELECT r.id, h.name, r.state, r.exit_status, " + ", ".join(
                f"r.{column}" for column in COUNT_COLUMNS) + ", r.fixable, r.reason "
            "FROM wanted w JOIN results r ON r.id = w.id JOIN hosts h ON h.id = r.host"):
        found[result] = {"host": name, "state": state, "exit": exit_status,
                         "counts": None if counts[0] is None else counts, "fixable": fixable,
                         "reason": reason, "problems": {}, "repaired": [], "facts": {}}
    for result, check, outcome, category, words, facts in db.execute(
            "SELECT f.result, c.text, f.outcome, f.category, w.text, x.text FROM wanted "
            "JOIN findings f ON f.result = wanted.id JOIN texts c ON c.id = f.check_id "
            "LEFT JOIN texts w ON w.id = f.words LEFT JOIN texts x ON x.id = f.facts "
            "ORDER BY f.result, f.position"):
        row = found[result]
        if outcome == "problem":
            row["problems"][check] = (words or "", category)
        else:
            row["repaired"].append(check)
        if facts is not None:
            row["facts"][check] = json.loads(facts)
    db.execute("DELETE FROM wanted")
    return found
