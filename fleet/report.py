#!/usr/bin/env python3
"""The fleet report: one table and one page from the checker's JSON reports of many hosts.

    fleet/report.py RUN [--previous OLD_RUN | --previous auto] [--fail-when WHEN]

RUN/reports/STEM.json is the report of `prereq -b -j` on a host, as fetched from it.
RUN/runs/STEM.json, when present, records how the run went there, as the playbook writes it:
{"host": NAME, "reached": true|false, "exitStatus": the checker's exit status, "stderr": the
last line it wrote there, "reason": why the run did not get as far as the checker's exit},
and the host's profile and waivers when it has any ("requires": the names of the categories
that count toward its being ready; "waivers": [{"check", "reason", "until", "ref"}, ...]).
STEM is the host's name written as fleet/hostfile.py writes it. Without a record a host is
one whose report is in RUN/reports, so that reports collected by any other means make a fleet
report too; with one, a record that says the run failed wins over any report.

Writes RUN/fleet.csv and RUN/fleet.html (no external files, no script), with a page beside
it for each state and each of the most common problems (RUN/fleet-*.html), each of bounded
size, and prints the headline. The page gives the remedy of each problem from docs/checks.json, which the
checker's build writes from its own sources; the categories and outcomes of a report are those
of the checker's schema, docs/report.schema.json (model.py). With --previous, also what changed since
OLD_RUN, on the page and in RUN/changes.csv; "auto" takes RUN's baseline (runs.py): the
newest run beside it that started before it and holds all of its hosts. An earlier run that
cannot be read is passed over with a line saying so.

A host is ready when its report shows no problem in a category its profile requires (by
default the two that make the checker's exit status) that a waiver does not cover. A waiver
holds through the end of its day (UTC), judged as of the day the run started by its run.json,
or for a run without one, today: the controller's clock, never a host's (runs.controller_now;
tests set it with PREREQ_FLEET_NOW). With --fail-when not-ready, not-reached or both, report.py
ends with status 3 (FAILED_WHEN) once everything is written, when a host of RUN is so, and
its last line says how many.

A run of PARALLEL_FROM hosts or more is read by processes side by side, one for each processor
(at most 8); should one of them be killed, a line says so and the rest is read in report.py's
own process.

Each run goes into the fleet's history (fleet.db, history.py), which then drops the findings
and reports of results older than --keep DAYS (default 400) before its newest run; every run
and its trend's figures stay, and so does the page as of any run kept.

Everything in a report, a record or a file name came from a host: each file is read only when
it is a regular file of at most 16 MiB, parsed inside a guard, and checked before use, so that
a bad one becomes its host's reason and never the end of the report. What a host can make the
page and the history keep is bounded (FINDING_LIMIT, RAW_LIMIT), and a remedy's command is
never taken from it: the controller makes each one (commands.py). What fleet.db gives back is
checked as well: a host's result that report.py would not have written becomes its reason, and
a database that cannot be read leaves the page of the run alone.
"""
import argparse
import csv
import errno
import functools
import getpass
import hashlib
import io
import json
import multiprocessing
import os
import re
import sqlite3
import stat
import sys
import unicodedata
from collections import Counter
from concurrent.futures import ProcessPoolExecutor
from concurrent.futures.process import BrokenProcessPool
from dataclasses import replace
from datetime import datetime, timedelta, timezone
from itertools import repeat
from pathlib import Path

import commands
import history
import model
import page
from hostfile import Shortened, host_name, host_stem
from runs import NotARun, baseline, controller_now, details, shown, started, write_whole

# The categories (model.Category) in the report's order, the first two counting toward the
# exit status, and a check's outcomes: as the checker's schema gives them.
try:
    CATEGORIES, OUTCOMES = model.read_catalog()
except model.CatalogError as error:
    sys.exit(f"report.py: {error}")
CATEGORY_NAMES = {category.id: category.heading for category in CATEGORIES}
# A host's profile: the categories that count toward its readiness, by their names in
# prereq_requires; by default the first two, which make the checker's exit status.
PROFILE_NAMES = {category.name: category.id for category in CATEGORIES}
DEFAULT_REQUIRES = tuple(category.id for category in CATEGORIES[:2])
# The most waivers one host's record may give.
WAIVER_LIMIT = 200
WAIVER_KEYS = {"check", "reason", "until", "ref"}
DAY = re.compile(r"\d{4}-\d\d-\d\d")
PROBLEM_OUTCOMES = model.PROBLEM_OUTCOMES
CHECK_ID = re.compile(r"[a-z0-9-]+(?:\.[a-z0-9-]+)+")
# What to do about each check id, written by the checker's build from its own sources.
CHECKS = Path(__file__).resolve().parent.parent / "docs" / "checks.json"
# Hosts in this order on the page: the ones that need attention first.
STATES = ["not reached", "run failed", "inconsistent", "not ready", "ready"]
# What one host may cost: the bytes read from one file, the characters kept of one text, the
# problems and the repairs kept of one report (the catalog has 49 checks; what is over is
# kept as a count), the bytes of a report kept as received (a report is about 5 KB; of a
# larger one, only its size).
READ_LIMIT = 16 << 20
TEXT_LIMIT = 2000
FINDING_LIMIT = 50
RAW_LIMIT = 256 << 10
# A run of this many hosts or more is read in READERS processes side by side, READ_PART hosts
# at a time: below it, starting them costs more than they save.
PARALLEL_FROM = 2000
READERS = min(len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else
              os.cpu_count() or 1, 8)
READ_PART = 500
# An exit status as a process can end with: Windows' are 32 bits, at times given signed.
EXIT_RANGE = range(-(1 << 31), 1 << 32)
CONTROL = re.compile("[\x00-\x08\x0b\x0c\x0e-\x1f\x7f-\x9f]")
# What a terminal would act on, or what reorders or hides text, in a CSV cell or on the page:
# every control and format character, written as \xNN or \uNNNN.
NOT_PLAIN = re.compile("[^\x20-\x7e]")
SURROGATE_ESCAPE = re.compile(r"\\u[dD][89a-fA-F]")
SURROGATE = re.compile("[\ud800-\udfff]")
# What spreadsheets take for the start of a formula (OWASP, CSV injection).
FORMULA_START = tuple("=+-@\t\r\n\uff1d\uff0b\uff0d\uff20")
CHANGES = ["newly not ready", "newly ready", "new", "gone", "problems changed"]
# And where hosts have waivers: a problem waived that was not, a waiver whose day has passed.
WAIVER_CHANGES = ["waiver expired", "newly waived"]
# What --fail-when counts among the run's hosts (tally's labels).
FAIL_WHEN = {"never": (), "not-ready": ("not ready",), "not-reached": ("not reached",),
             "both": ("not ready", "not reached")}
FAILED_WHEN = 3  # report.py's status when the fleet report is written and --fail-when holds


class Unreadable(Exception):
    """A file that cannot be taken as what it should be; the text says why."""


class Inconsistent(Exception):
    """A report that contradicts itself or its run's record."""


def clean(text):
    """Text from a host, for one line of a table: blanks collapsed, control characters shown as
    U+FFFD, format characters as \\uNNNN, at most TEXT_LIMIT characters."""
    text = escaped(CONTROL.sub("\ufffd", " ".join(text.split())))
    return text if len(text) <= TEXT_LIMIT else text[:TEXT_LIMIT - 1] + "\u2026"


def kind(value):
    """What a JSON value is, in words, without repeating it."""
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, int):
        return str(value) if abs(value) < 10**12 else "a huge number"
    if isinstance(value, float):
        return f"the number {value!r}"
    return {str: "text", list: "a list", dict: "an object", type(None): "null",
            bytes: "a blob"}.get(type(value), "a value of another kind")


def is_count(value):
    return isinstance(value, int) and not isinstance(value, bool)


def read_limited(path):
    """The bytes of the regular file at `path` (bytes), at most READ_LIMIT of them. Opened
    without following a symbolic link and without blocking, so a FIFO or a device named as a
    report can neither hang nor flood the run."""
    try:
        mode = os.lstat(path).st_mode
    except OSError as error:
        raise Unreadable(error.strerror) from None
    if not stat.S_ISREG(mode):
        raise Unreadable(f"not a regular file ({file_kind(mode)})")
    flags = os.O_RDONLY | getattr(os, "O_NOFOLLOW", 0) | getattr(os, "O_NONBLOCK", 0) | getattr(
        os, "O_BINARY", 0)
    try:
        descriptor = os.open(path, flags)
    except OSError as error:
        raise Unreadable("a symbolic link" if error.errno == errno.ELOOP else
                         error.strerror) from None
    try:
        status = os.fstat(descriptor)
        if not stat.S_ISREG(status.st_mode):
            raise Unreadable(f"not a regular file ({file_kind(status.st_mode)})")
        if status.st_size > READ_LIMIT:
            raise Unreadable(f"larger than {READ_LIMIT >> 20} MiB")
        pieces, size = [], 0
        while True:
            piece = os.read(descriptor, READ_LIMIT + 1 - size)
            if not piece:
                return b"".join(pieces)
            pieces.append(piece)
            size += len(piece)
            if size > READ_LIMIT:
                raise Unreadable(f"larger than {READ_LIMIT >> 20} MiB")
    except OSError as error:
        raise Unreadable(error.strerror) from None
    finally:
        os.close(descriptor)


def file_kind(mode):
    for test, name in ((stat.S_ISLNK, "a symbolic link"), (stat.S_ISDIR, "a folder"),
                       (stat.S_ISFIFO, "a FIFO"), (stat.S_ISCHR, "a device"),
                       (stat.S_ISBLK, "a device"), (stat.S_ISSOCK, "a socket")):
        if test(mode):
            return name
    return "not a file"


def finite(text):
    value = float(text)
    if value in (float("inf"), float("-inf")):
        raise ValueError(f"a number out of range: {text[:40]}")
    return value


def not_json(text):
    raise ValueError(f"{text} is not JSON")


def read_json(path):
    """The JSON object in the file at `path`; Unreadable when it is not one."""
    return parse_json(read_limited(path))


def parse_json(data):
    """The JSON object that `data` (bytes) holds; Unreadable when it is not one."""
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError as error:
        raise Unreadable(f"not UTF-8 (byte {error.start})") from None
    try:
        value = json.loads(text, parse_float=finite, parse_constant=not_json)
    except RecursionError:
        raise Unreadable("nested too deeply") from None
    except ValueError as error:
        raise Unreadable(f"not JSON: {clean(str(error))}") from None
    if SURROGATE_ESCAPE.search(text) and lone_surrogate(value):
        raise Unreadable("a lone surrogate (\\ud800 to \\udfff) in a string")
    if not isinstance(value, dict):
        raise Unreadable(f"{kind(value)}, not a JSON object")
    return value


def lone_surrogate(value):
    """Whether any string in `value`, a key or a value, holds half of a surrogate pair."""
    pending = [value]
    while pending:
        value = pending.pop()
        if isinstance(value, str):
            if SURROGATE.search(value):
                return True
        elif isinstance(value, dict):
            pending.extend(value)
            pending.extend(value.values())
        elif isinstance(value, list):
            pending.extend(value)
    return False


def field(holder, key, expected, what):
    value = holder.get(key)
    if value is None:
        raise Unreadable(f"{what} has no {key}")
    if not isinstance(value, expected):
        raise Unreadable(f"{what}'s {key} is {kind(value)}")
    return value


def read_report(report, name, policy=None, day=None):
    """Host `name`'s result (model.Result) from its parsed report: ready or not ready, its
    counts, fixable, exit status, problems and repairs, each with the facts the report gives
    for it and, for a problem, its remedy's command as the controller makes it, and how many
    of each kind were not kept (beyond the first FINDING_LIMIT). Ready by `policy` (requires,
    waivers: read_policy's; None for the default) as of `day` (YYYY-MM-DD, UTC): no problem in
    a required category that a waiver holding that day does not cover. Unreadable when its
    shape is not a report's, Inconsistent when its summary is not what its checks add up to."""
    summary = field(report, "summary", dict, "the report")
    problems, repaired, seen, tally, fixable, unkept = {}, [], set(), Counter(), 0, Counter()
    found = {}  # every problem's category, kept or not: readiness is judged on all of them
    for section in field(report, "sections", list, "the report"):
        if not isinstance(section, dict):
            raise Unreadable(f"a section is {kind(section)}")
        for check in field(section, "checks", list, "a section"):
            if not isinstance(check, dict):
                raise Unreadable(f"a check is {kind(check)}")
            # field() only to say what is wrong: a run of 100,000 reports has millions of
            # checks.
            check_id, outcome = check.get("id"), check.get("outcome")
            category, lines = check.get("category"), check.get("lines")
            if not isinstance(check_id, str):
                field(check, "id", str, "a check")
            if not CHECK_ID.fullmatch(check_id) or len(check_id) > 200:
                raise Unreadable("a check's id is not a check id")
            if not isinstance(outcome, str):
                field(check, "outcome", str, f"check {check_id}")
            if not isinstance(lines, list):
                field(check, "lines", list, f"check {check_id}")
            if outcome not in OUTCOMES:
                raise Unreadable(f"check {check_id} has an unknown outcome")
            if category is not None and (not isinstance(category, str)
                                         or category not in CATEGORY_NAMES):
                raise Unreadable(f"check {check_id} has an unknown category")
            if not all(map(isinstance, lines, repeat(str))):
                raise Unreadable(f"check {check_id} has lines that are not text")
            if check_id in seen:
                raise Inconsistent(f"check {check_id} is listed twice")
            seen.add(check_id)
            if outcome in PROBLEM_OUTCOMES:
                tally[category] += 1
                fixable += check.get("fixable") is True
                found[check_id] = category
            finding = "problem" if outcome in PROBLEM_OUTCOMES else outcome
            if finding not in ("problem", "repaired"):
                continue
            if (len(problems) if finding == "problem" else len(repaired)) >= FINDING_LIMIT:
                unkept[finding] += 1
                continue
            facts = check["facts"] if kept_facts(check.get("facts")) else None
            if finding == "problem":
                problems[check_id] = model.Finding(check_id, clean(" ".join(lines)), category,
                                                   facts, commands.command(check_id, facts))
            else:
                repaired.append(model.Finding(check_id, facts=facts))
    counts = []
    for category in CATEGORIES:
        value = summary.get(category.key)
        if value is None:
            raise Unreadable(f"the summary has no {category.key}")
        if not is_count(value) or value < 0:
            raise Inconsistent(f"the summary's {category.key} is {kind(value)}, not a count")
        if value != tally[category.id]:
            raise Inconsistent(f"the summary counts {value} {category.heading} problems, its "
                               f"checks {tally[category.id]}")
        counts.append(value)
    for key in ("fixable", "exitStatus"):
        if key not in summary:
            raise Unreadable(f"the summary has no {key}")
        if not is_count(summary[key]):
            raise Inconsistent(f"the summary's {key} is {kind(summary[key])}, not a count")
    options = report.get("options")
    if isinstance(options, dict) and options.get("fixProblems") is True:
        fixable = 0  # with -f, what is left to repair is not offered again
    if summary["fixable"] != fixable:
        raise Inconsistent(f"the summary gives {kind(summary['fixable'])} fixable problems, its "
                           f"checks {fixable}")
    status = counts[0] + counts[1]
    if summary["exitStatus"] != status:
        raise Inconsistent(f"the summary gives exit status {kind(summary['exitStatus'])}, its "
                           f"counts {status}")
    requires, waivers = policy or (None, ())
    required = set(DEFAULT_REQUIRES if requires is None else requires)
    waivers = tuple(replace(waiver, status="unused" if waiver.check not in found else
                            "waived" if day <= waiver.until else "expired")
                    for waiver in waivers)
    waived = {waiver.check for waiver in waivers if waiver.status == "waived"}
    ready = not any(category in required and check not in waived
                    for check, category in found.items())
    return model.Result(name, "ready" if ready else "not ready", "", tuple(counts),
                        summary["fixable"], status, problems, tuple(repaired), dict(unkept),
                        requires=requires, waivers=waivers)


def kept_facts(facts):
    """Whether a check's facts are kept: an object of at most history.FACTS_LIMIT characters of
    JSON, as fleet.db keeps them."""
    try:
        return isinstance(facts, dict) and len(json.dumps(
            facts, ensure_ascii=False)) <= history.FACTS_LIMIT
    except RecursionError:
        return False


def read_record(path, name):
    """The run's record: reached, exit status (as it came), stderr, reason and the host's
    profile and waivers (read_policy)."""
    record = read_json(path)
    host, reached = record.get("host"), record.get("reached", True)
    stderr, reason = record.get("stderr") or "", record.get("reason")
    if host is not None and host != name:
        raise Unreadable("it names another host")
    if not isinstance(reached, bool):
        raise Unreadable(f"its reached is {kind(reached)}")
    if not isinstance(stderr, str):
        raise Unreadable(f"its stderr is {kind(stderr)}")
    if reason is not None and not isinstance(reason, str):
        raise Unreadable(f"its reason is {kind(reason)}")
    status = record.get("exitStatus")
    if is_count(status) and status not in EXIT_RANGE:
        raise Unreadable(f"its exitStatus is {kind(status)}, no process's exit status")
    return (reached, record.get("exitStatus"), clean(stderr), clean(reason or ""),
            read_policy(record))


def read_policy(record):
    """(requires, waivers) of a run's record: the category ids that count toward the host's
    readiness, in the report's order (None: the default), and its waivers (model.Waiver's, no
    status yet). The controller writes them from the inventory, yet they are checked here as
    all of a record is: Unreadable when they are not what the role lets through."""
    requires, waivers = record.get("requires"), record.get("waivers", [])
    if requires is not None:
        if not isinstance(requires, list) or not all(isinstance(name, str) and name in
                                                     PROFILE_NAMES for name in requires):
            raise Unreadable("its requires is not a list of the categories "
                             + ", ".join(PROFILE_NAMES))
        requires = tuple(category.id for category in CATEGORIES
                         if category.name in requires)
        if requires == DEFAULT_REQUIRES:
            requires = None
    if not isinstance(waivers, list) or len(waivers) > WAIVER_LIMIT:
        raise Unreadable(f"its waivers are not a list of at most {WAIVER_LIMIT}")
    known, given = catalog_ids(), []
    for number, waiver in enumerate(waivers, 1):
        what = f"its waiver {number}"
        if not isinstance(waiver, dict) or not set(waiver) <= WAIVER_KEYS:
            raise Unreadable(f"{what} is not an object of {', '.join(sorted(WAIVER_KEYS))}")
        check = field(waiver, "check", str, what)
        if not (check in known if known else CHECK_ID.fullmatch(check) and len(check) <= 200):
            raise Unreadable(f"{what} names no check of the catalog")
        reason = clean(field(waiver, "reason", str, what))
        until = field(waiver, "until", str, what)
        if not reason:
            raise Unreadable(f"{what} gives no reason")
        if not DAY.fullmatch(until) or not real_time(until, "%Y-%m-%d"):
            raise Unreadable(f"{what}'s until is not a day (YYYY-MM-DD)")
        ref = waiver.get("ref")
        if ref is not None and not isinstance(ref, str):
            raise Unreadable(f"{what}'s ref is {kind(ref)}")
        given.append(model.Waiver(check, reason, until, clean(ref) if ref else None))
    return requires, tuple(given)


@functools.lru_cache(maxsize=None)
def catalog_ids(path=CHECKS):
    """The check ids of docs/checks.json; empty when it cannot be read (then any check id)."""
    try:
        return frozenset(check["id"] for check in json.loads(Path(path).read_bytes())["checks"])
    except (OSError, ValueError, KeyError, TypeError):
        return frozenset()


def failed_host(name, reason=""):
    """A host's result as for a run that failed, and why."""
    return model.Result(name, reason=reason)


def read_host(name, report_path, record_path, day=None):
    """The host's result from its report and its run's record, either of them None when
    missing; its waivers judged as of `day` (YYYY-MM-DD, UTC; by default the controller's
    day now). A result without a usable report keeps the profile and waivers given."""
    record = policy = None
    if record_path is not None:
        try:
            record = read_record(record_path, name)
        except Unreadable as error:
            return failed_host(name, f"run record unreadable: {error}")
        policy = record[4]
    result = host_result(name, report_path, record, day or controller_now().strftime("%Y-%m-%d"))
    if policy and result.counts is None:
        result = replace(result, requires=policy[0], waivers=policy[1])
    return result


def host_result(name, report_path, record, day):
    status, stderr, policy = None, "", None
    if record is not None:
        reached, status, stderr, reason, policy = record
        ended = status if is_count(status) else None
        if not reached:
            return model.Result(name, "not reached", reason or "not reached", exit=ended)
        if reason:
            return model.Result(name, reason=reason, exit=ended)
        if status is None:
            return failed_host(name, "the run's record gives neither an exit status nor a reason")
        if not is_count(status):
            return model.Result(name, "inconsistent",
                                f"the run's record gives {kind(status)} as the exit status")
        if not 0 <= status < 255:
            return model.Result(name, reason=f"exit status {status}" + (
                f": {stderr}" if stderr else ""), exit=status)
    if report_path is None:
        return model.Result(name, reason=f"exit status {status}: " + "; ".join(
            filter(None, [stderr, "no report"])), exit=status)
    received = None
    try:
        raw = read_limited(report_path)
        # Kept as received in the fleet's history; of a larger report, only its size.
        received = history.held(raw) if len(raw) <= RAW_LIMIT else model.Received(len(raw))
        report = parse_json(raw)
        result = read_report(report, name, policy, day)
        if status is not None and status != result.exit:
            raise Inconsistent(f"the report's counts give exit status {result.exit}, the run "
                               f"ended with {status}")
    except Unreadable as error:
        return model.Result(name, reason=f"report unreadable: {error}", exit=status,
                            report=received)
    except Inconsistent as error:
        return model.Result(name, "inconsistent", f"report inconsistent: {error}", exit=status,
                            report=received)
    # When the checker started, by the host's clock: kept when it is a time there was.
    started = report.get("started")
    believable = isinstance(started, str) and REPORTED.fullmatch(started) and real_time(started)
    return replace(result, report=received, reported=started if believable else None)


@functools.lru_cache(maxsize=1024)  # a run's reports mostly give the same few starts
def real_time(text, form="%Y-%m-%dT%H:%M:%SZ"):
    """Whether `text` (as REPORTED, or `form`, matches it) is a time there was: no 30
    February."""
    try:
        datetime.strptime(text, form)
        return True
    except ValueError:
        return False


def listing(folder):
    """{file name stem: file path} (both bytes) of the .json files in `folder`; NotARun when
    the folder cannot be listed."""
    try:
        names = os.listdir(os.fsencode(folder))
    except FileNotFoundError:
        return {}
    except OSError as error:
        raise NotARun(f"{shown(folder)} cannot be listed: {error.strerror}") from None
    return {name[:-5]: os.path.join(os.fsencode(folder), name)
            for name in names if name.endswith(b".json")}


def host_of(stem, record_path):
    """The host name that file name stem `stem` stands for, and why it stands for none (None
    when it does). A shortened stem takes the name from the host's record."""
    try:
        return host_name(stem), None
    except Shortened as error:
        fault = str(error)
        if record_path is not None:
            try:
                name = read_json(record_path).get("host")
                if isinstance(name, str) and not SURROGATE.search(name) and \
                        host_stem(name).encode("ascii") == stem:
                    return name, None
                fault = "a shortened file name that its record's host does not give"
            except Unreadable as unreadable:
                fault = f"a shortened file name whose record is unreadable: {unreadable}"
    except ValueError as error:
        fault = str(error)
    return clean(stem.decode("utf-8", "backslashreplace") + ".json"), fault


def load_remedies(path=CHECKS):
    """{check id: its entry in docs/checks.json} for the checks that have a remedy; empty when
    the file cannot be read, and the page then says so beside each problem."""
    try:
        checks = json.loads(Path(path).read_bytes())["checks"]
        return {check["id"]: check for check in checks if check.get("remedy")}
    except (OSError, ValueError, KeyError, TypeError, AttributeError):
        return {}


def read_run(run, day=None):
    """The results (model.Result) of the hosts of `run`, their waivers judged as of `day`
    (YYYY-MM-DD, UTC; by default waiver_day's); NotARun when its folders cannot be listed."""
    reports, records = listing(run / "reports"), listing(run / "runs")
    files = [(stem, reports.get(stem), records.get(stem))
             for stem in sorted(set(reports) | set(records))]
    hosts = read_files(files, day or waiver_day(run))
    hosts.sort(key=lambda host: (STATES.index(host.state), host.host))
    return hosts


def read_files(files, day):
    """read_hosts of `files`, in READERS processes side by side for a run of PARALLEL_FROM
    hosts or more. A reader that ends abruptly (killed, out of memory) costs a line saying so:
    what it and the others had left is read in this process. Results in no particular
    order."""
    if len(files) < PARALLEL_FROM or READERS < 2:
        return read_hosts(files, day)
    parts = [files[at:at + READ_PART] for at in range(0, len(files), READ_PART)]
    hosts, left = [], []
    try:
        with ProcessPoolExecutor(READERS, mp_context=reader_start()) as pool:
            pending = [(part, pool.submit(read_hosts, part, day)) for part in parts]
            for part, future in pending:
                try:
                    hosts += future.result()
                except BrokenProcessPool:
                    left.append(part)
    except (OSError, ImportError, NotImplementedError) as error:  # no processes to be had
        print(f"report.py: reports read in one process: {error}", file=sys.stderr)
        return read_hosts(files, day)
    if left:
        print(f"report.py: a process reading reports ended abruptly; the "
              f"{sum(map(len, left))} hosts it and the others had left are read in this one",
              file=sys.stderr)
        for part in left:
            hosts += read_hosts(part, day)
    return hosts


def reader_start():
    """How reader processes start: forked where the system can, a copy of this one with its
    modules loaded, much cheaper than a new interpreter."""
    methods = multiprocessing.get_all_start_methods()
    return multiprocessing.get_context("fork" if "fork" in methods else None)


def read_hosts(files, day):
    """The results (model.Result) of [(file name stem, report path or None, record path or
    None)], their waivers judged as of `day`."""
    hosts = []
    for stem, report_path, record_path in files:
        name, fault = host_of(stem, record_path)
        if fault:
            hosts.append(failed_host(name, f"not a host's file name: {fault}"))
        else:
            hosts.append(read_host(name, report_path, record_path, day))
    return hosts


def waiver_day(run):
    """The day (YYYY-MM-DD, UTC) that the waivers of `run` are judged as of, by the controller's
    clock: the day its run.json says it started, so that its report written again later says
    the same; for a run without one, today."""
    try:
        return recorded_start(run)["started"][:10]
    except NotARun:
        return controller_now().strftime("%Y-%m-%d")


def tally(hosts):
    count = Counter(host.state for host in hosts)
    return {"hosts": len(hosts), "ready": count["ready"],
            "not ready": len(hosts) - count["ready"] - count["not reached"],
            "not reached": count["not reached"]}


def change_kinds(*hosts):
    """The kinds of change, in their order: CHANGES, and WAIVER_CHANGES where any of the
    results in the lists `hosts` has waivers."""
    return CHANGES + WAIVER_CHANGES * any(host.waivers for group in hosts for host in group)


def changes(before, after):
    """(host, change, state before, state now, check ids that appeared, that went) for each
    host whose readiness, problems or waivers changed, or that is new or gone; in
    change_kinds' order. A waiver that expired, or a problem newly waived, is the change of a
    host, whatever became of its readiness with it: its states say that."""
    was = {host.host: host for host in before}
    now = {host.host: host for host in after}
    rows = []
    for name in sorted(set(was) | set(now)):
        old, new = was.get(name), now.get(name)
        if old is None or new is None:
            rows.append((name, "new" if old is None else "gone", old and old.state or "",
                         new and new.state or "", [], []))
            continue
        appeared = gone = []
        if old.counts is not None and new.counts is not None:
            appeared = [check for check in new.problems if check not in old.problems]
            gone = [check for check in old.problems if check not in new.problems]
        ready = (old.state == "ready", new.state == "ready")
        expired, waived = (set(new.waivers_in(status)) - set(old.waivers_in(status))
                           for status in ("expired", "waived"))
        change = ("waiver expired" if expired else "newly waived" if waived else
                  "newly ready" if ready == (False, True) else
                  "newly not ready" if ready == (True, False) else
                  "problems changed" if appeared or gone else None)
        if change:
            rows.append((name, change, old.state, new.state, appeared, gone))
    order = CHANGES + WAIVER_CHANGES
    rows.sort(key=lambda row: order.index(row[1]))
    return rows


def csv_text(header, rows):
    """A CSV table in which no text cell can start a spreadsheet formula."""
    out = io.StringIO()
    table = csv.writer(out)
    table.writerow(header)
    for row in rows:
        table.writerow([cell_text(cell) for cell in row])
    return out.getvalue()


def cell_text(cell):
    """A cell that neither starts a formula nor holds a character that a terminal acts on."""
    if not isinstance(cell, str):
        return cell
    cell = escaped(cell)
    return "'" + cell if cell.startswith(FORMULA_START) else cell


def escaped(text):
    """`text` with each control character written as \\xNN and each format character (such as
    U+202E, which turns the text after it around) or line separator as \\uNNNN, as fleet.csv
    and the page show it."""
    return NOT_PLAIN.sub(visible, text)


def visible(found):
    character = found[0]
    if ord(character) < 0x20 or 0x7f <= ord(character) <= 0x9f:
        return f"\\x{ord(character):02x}"
    if unicodedata.category(character) != "Cf" and not commands.CONTROL.match(character):
        return character
    return f"\\u{ord(character):04x}" if ord(character) <= 0xffff else \
        f"\\U{ord(character):08x}"


def fleet_csv(hosts):
    """The table of `hosts`; where any has a profile or waivers, with the profile of each (the
    names of its required categories) and the check ids of its waived problems, of its waivers
    that expired and of those unused."""
    policies = any(host.requires is not None or host.waivers for host in hosts)
    return csv_text(
        ["host", "reached"] + [category.column for category in CATEGORIES] +
        ["fixable", "exit_status", "ready", "reason"] +
        ["requires", "waived", "waiver_expired", "waiver_unused"] * policies,
        ([host.host, "no" if host.state == "not reached" else "yes"] +
         list(host.counts or [""] * len(CATEGORIES)) +
         [blank(host.fixable), blank(host.exit), "yes" if host.state == "ready" else "no",
          host.reason] + policy_cells(host) * policies for host in hosts))


def policy_cells(host):
    required = DEFAULT_REQUIRES if host.requires is None else host.requires
    return [" ".join(category.name for category in CATEGORIES if category.id in required)] + [
        " ".join(host.waivers_in(status)) for status in model.WAIVER_STATES]


def changes_csv(rows):
    return csv_text(["host", "change", "before", "now", "appeared", "disappeared"],
                    ([name, change, was, now, " ".join(appeared), " ".join(gone)]
                     for name, change, was, now, appeared, gone in rows))


def blank(value):
    return "" if value is None else value


def write_out(path, text):
    """write_whole, or the end of report.py with one line saying why it cannot."""
    try:
        write_whole(path, text)
    except OSError as error:
        sys.exit(f"report.py: {shown(path)} cannot be written: "
                 f"{'disk full' if error.errno == errno.ENOSPC else error.strerror}")


def history_failure(error):
    """Why the fleet's history failed, in one line: a full disk said as such."""
    if getattr(error, "sqlite_errorcode", 0) & 0xff == getattr(sqlite3, "SQLITE_FULL", 13) or \
            isinstance(error, OSError) and error.errno == errno.ENOSPC:
        return "disk full"
    if isinstance(error, (history.HistoryError, sqlite3.Error)):
        return clean(str(error))
    return clean(f"it holds what this program does not write ({type(error).__name__}: "
                 f"{error})")


# The fleet's history (history.py): a run's entry, the page of the fleet as of a run, imports.
DEFAULT_RUN = re.compile(r"(\d{8}T\d{6}Z)(?:-\d+)?")
REPORTED = re.compile(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ")
TIME_FORMAT = history.TIME_FORMAT
# A checker's start by its host's clock that is not believed: after the controller's time by
# more than clocks differ, or longer before the run's start than the checker may run.
CLOCK_AHEAD = timedelta(minutes=5)
CLOCK_BEHIND = timedelta(days=1)
# The hosts whose clocks a run's output names; the others are counted, so that a fleet whose
# clocks are all wrong does not flood the playbook's output.
CLOCK_NOTES_SHOWN = 20
STARTED = history.STARTED


def run_entry(run):
    """Run `run` as the history keeps it, from what the controller knows, never from what a
    report says. Its start: the one its run.json records; for a run without one (made before
    runs recorded it, or collected without Ansible), the time in its name when the playbook
    named it, else when its newest record or report arrived (the earlier of a file's
    modification and change times: a workstation may set the first, not the second, and a copy
    keeping times changes only the second). Its identity: the start its run.json records, else
    a digest of its records and reports, so that a copy under another name is the same run and
    a shared folder is a new run only when a report in it changed. NotARun when it is no run:
    it has neither a run.json nor a record or report."""
    folder = run.resolve()
    known = {"name": shown(folder.name), "folder": shown(folder),
             "source": "ansible" if (run / "runs").is_dir() else "shared"}
    try:
        recorded = recorded_start(run)
        return model.Run(**known, **recorded, identity=f"run.json {recorded['started']}")
    except NotARun as error:
        unrecorded = error
    files = run_files(run)
    if not files:
        raise NotARun(f"it is not a run: it holds no record or report, and {unrecorded}")
    named = DEFAULT_RUN.fullmatch(folder.name)
    try:
        when = datetime.strptime(named[1], "%Y%m%dT%H%M%SZ") if named else arrival(files)
    except ValueError:  # digits that are no time (month 13)
        when = arrival(files)
    return model.Run(**known, started=when.strftime(TIME_FORMAT), identity=digest(files))


def run_files(run):
    """[(folder, file name stem, path)] of the records and reports in `run`, all bytes."""
    return sorted((part.encode("ascii"), stem, path) for part in ("runs", "reports")
                  for stem, path in listing(run / part).items())


def arrival(files):
    """When the newest of `files` arrived, by the controller's clock: never later than now."""
    newest = 0
    for *_, path in files:
        try:
            status = os.lstat(path)
        except OSError:
            continue
        newest = max(newest, min(status.st_mtime_ns, status.st_ctime_ns))
    now = datetime.now(timezone.utc)
    return min(now, datetime.fromtimestamp(newest / 1e9, timezone.utc)) if newest else now


def digest(files):
    """What identifies a run by its records and reports: a digest of their names and bytes."""
    whole = hashlib.sha256()
    for part, stem, path in files:
        try:
            data = read_limited(path)
        except Unreadable as error:
            data = f"unreadable: {error}".encode("utf-8")
        whole.update(b"%s/%s\0%s" % (part, stem, hashlib.sha256(data).digest()))
    return f"sha256 {whole.hexdigest()}"


def clock_notes(hosts, started):
    """A line for each host whose report gives a start that is not believed: in the future, or
    far before its run's start (`started`, as the history keeps it)."""
    now, run_start = datetime.now(timezone.utc), datetime.strptime(
        started, TIME_FORMAT).replace(tzinfo=timezone.utc)
    verdicts = {}  # a run's hosts mostly give the same few starts
    for host in hosts:
        reported = host.reported
        if not reported:
            continue
        if reported not in verdicts:
            try:
                when = datetime.strptime(reported, "%Y-%m-%dT%H:%M:%SZ").replace(
                    tzinfo=timezone.utc)
            except ValueError:
                verdicts[reported] = "which is no time"
            else:
                verdicts[reported] = (
                    "later than the controller's clock" if when > now + CLOCK_AHEAD else
                    "more than a day before the run started" if when < run_start - CLOCK_BEHIND
                    else None)
        why = verdicts[reported]
        if why:
            yield (f"{escaped(host.host)}: its report says it started at {reported}, {why}: "
                   "that host's clock, not believed")


def recorded_start(run):
    """The start, the limit and the rest that RUN/run.json records; NotARun when it records
    no start."""
    when, limit = started(run)
    return dict(details(run), started=when.strftime(TIME_FORMAT), limit=limit)


def controller_user():
    try:
        return getpass.getuser()
    except (OSError, KeyError, ImportError):
        return None


def checked_view(view):
    """history.fleet's `view` with every value checked as report.py wrote it: a host's result
    that holds anything else is listed with that as its reason; a run's start, a figure of the
    trend that is not one is a HistoryError."""
    for run in view["runs"]:
        if not isinstance(run[2], str) or not STARTED.fullmatch(run[2]):
            raise history.HistoryError(f"a run's start is {kind(run[2])}")
    for point in [*view["trend"], *(dict(enumerate(counts)) for _, counts in view["problems"])]:
        if not all(is_count(value) and value >= 0 for value in point.values()):
            raise history.HistoryError("a figure of the trend is not a count")
    if not all(isinstance(check, str) and CHECK_ID.fullmatch(check)
               for check, _ in view["problems"]):
        raise history.HistoryError("a check id of the trend is not a check id")
    view["hosts"] = [from_history(row) for row in view["hosts"]]
    view["baselines"] = {row.host: row for row in map(from_history, view["baselines"].values())}
    return view


def from_history(row):
    """A host's result as fleet.db gave it, or, when a value in it is not one that report.py
    writes, the host with that as its reason."""
    name, fault = row.host, None
    if not isinstance(name, str) or SURROGATE.search(name):
        fault = f"its name is {kind(name)}"
        name = clean(name.decode("utf-8", "backslashreplace") if isinstance(name, bytes)
                     else str(name))
    fault = fault or result_fault(row)
    if fault is None:
        return replace(row, unkept={what: int(count) for what, count in row.unkept.items()}) \
            if row.unkept else row
    damaged = failed_host(name, f"its result in fleet.db is damaged: {fault}")
    if row.checked:  # a result of the fleet's state: when and where it was checked
        damaged = replace(damaged, checked=model.Checked(row.checked.run, row.checked.started,
                                                         row.checked.here is True))
    return damaged


def result_fault(row):
    """What in a host's result from fleet.db is not what report.py writes; None when all is."""
    state, counts = row.state, row.counts
    if state not in STATES:
        return f"its state is {kind(state)}"
    if (counts is None) != (state not in ("ready", "not ready")) or counts is not None and (
            len(counts) != len(CATEGORIES) or
            not all(is_count(count) and count >= 0 for count in counts)):
        return "its counts are not counts of its state"
    for key in ("exit", "fixable"):
        value = getattr(row, key)
        if value is not None and not (is_count(value) and value in EXIT_RANGE):
            return f"its {key} is {kind(value)}"
    if not isinstance(row.reason, str):
        return f"its reason is {kind(row.reason)}"
    for check, finding in row.problems.items():
        if not isinstance(check, str) or not CHECK_ID.fullmatch(check) or \
                not isinstance(finding.words, str) or finding.category is not None and \
                finding.category not in CATEGORY_NAMES:
            return "a problem that is no check's"
    if not all(isinstance(finding.check, str) and CHECK_ID.fullmatch(finding.check)
               for finding in row.repaired):
        return "a repair that is no check's"
    if row.requires is not None and not all(category in CATEGORY_NAMES
                                            for category in row.requires):
        return "its profile names what is no category"
    if not all(CHECK_ID.fullmatch(waiver.check) for waiver in row.waivers):
        return "a waiver that is no check's"
    if row.damage:
        return row.damage
    if not all(what in ("problem", "repaired") and isinstance(count, str) and
               count.isascii() and count.isdigit() and len(count) < 19
               for what, count in row.unkept.items()):
        return "a count of what was not kept that is none"
    if row.checked and (not all(state in STATES for _, state in row.checked.history) or
                        not is_count(row.checked.earlier) or row.checked.earlier < 0):
        return "its history is not one of states"
    return None


def fleet_state(view):
    """The fleet's state as the page lists it: each host's newest result, in STATES order."""
    return sorted(view["hosts"], key=lambda host: (STATES.index(host.state), host.host))


def import_runs(database, runs, keep=history.KEEP_DAYS):
    """Loads run folders into the history, oldest first, one run read at a time, then drops
    what is older than `keep` days; the number of folders that are no runs or could not be
    read. A database is opened only when there is a run to load."""
    found, failed = [], 0
    for run in runs:
        try:
            if not run.is_dir():
                raise NotARun("not a folder")
            entry = run_entry(run)
            found.append((entry.started, shown(run), run, entry))
        except (NotARun, OSError) as error:
            print(f"{shown(run)}: not imported: {getattr(error, 'strerror', None) or error}")
            failed += 1
    if not found:
        return failed
    db = history.connect(database)
    for _, _, run, entry in sorted(found, key=lambda item: item[:2]):
        try:
            hosts = read_run(run)
        except NotARun as error:
            print(f"{shown(run)}: not imported: {error}")
            failed += 1
            continue
        try:
            _, written = history.add_run(db, entry, hosts)
        except history.HistoryError as error:  # older than the results kept
            print(f"{shown(run)}: not imported: {error}")
            failed += 1
            continue
        print(f"{shown(run)}: " + (f"imported, {len(hosts)} hosts" if written else
                                   "already in the database"))
    drop_old(db, database, keep)
    db.close()
    return failed


def drop_old(db, database, keep):
    """Drops from the history what is older than `keep` days, and says how much."""
    dropped = history.forget(db, keep)
    if dropped:
        print(f"{shown(database)}: the findings and reports of {dropped} results older than "
              f"{keep} days dropped")


def unrecorded_beside(db, run):
    """[(entry, folder)] of the runs beside `run` that have had their fleet report (fleet.csv)
    but are not in the history, as when the database was busy beyond its wait; and a line for
    each that cannot be read."""
    found, notes = [], []
    mine = run.resolve()
    try:
        siblings = sorted(mine.parent.iterdir())
    except OSError as error:
        return [], [f"{shown(mine.parent)}: runs beside this one not looked for: "
                    f"{error.strerror}"]
    for sibling in siblings:
        try:
            if sibling == mine or not (sibling / "fleet.csv").is_file() or not (
                    sibling / "run.json").is_file():
                continue
            started(sibling)  # a run of the playbook's, as its start says: cheap to know
            entry = run_entry(sibling)
        except NotARun as error:
            notes.append(f"{shown(sibling)}: not kept in the fleet's history: {error}")
            continue
        except OSError:
            continue
        if history.known_run(db, entry) is None:
            found.append((entry, sibling))
    return found, notes


def retire_hosts(database, names):
    """Retires hosts named as they are, or as the page shows them (escaped); a line for each
    name, and the number of names that name no host (or several)."""
    db, when = history.connect(database), datetime.now(timezone.utc)
    known = history.host_names(db)
    exact, by_shown = set(known), {}
    for name in known:
        by_shown.setdefault(escaped(name), []).append(name)
    chosen, lines, refused = [], [], []
    for name in names:
        found = [name] if name in exact else by_shown.get(name, [])
        if len(found) == 1:
            chosen.append(found[0])
            lines.append(f"{escaped(found[0])} retired: it leaves the page from the next fleet "
                         "report on")
            continue
        text = escaped(os.fsencode(name).decode("utf-8", "backslashreplace"))
        refused.append(f"{text}: not retired: " + (
            f"{len(found)} hosts are shown so; give the one meant as it is named" if found else
            "no host of that name in the database"))
    history.retire(db, chosen, when.strftime(TIME_FORMAT))
    db.close()
    for line in lines:
        print(line)
    for line in refused:
        print(line, file=sys.stderr)
    return len(refused)


def main():
    parser = argparse.ArgumentParser(
        prog="fleet/report.py", description="Writes fleet.csv and fleet.html from RUN/reports "
        "and RUN/runs and keeps the run in the fleet's history (fleet.db); with --previous, or "
        "when the history has earlier runs, also changes.csv.")
    parser.add_argument("run", metavar="RUN", type=Path, nargs="?")
    parser.add_argument("--previous", metavar="OLD_RUN", help="an earlier run to compare with, "
                        "or auto: the newest run beside RUN that started before it and holds "
                        "all of its hosts")
    parser.add_argument("--database", metavar="FILE", type=Path,
                        help="the fleet's history (default: fleet.db beside RUN, or beside the "
                        "first run imported; for --retire alone, fleet-runs/fleet.db)")
    parser.add_argument("--import", metavar="RUN", dest="imports", type=Path, nargs="+",
                        default=[], help="load these run folders, or folders of reports "
                        "collected without Ansible, into the history, oldest first")
    parser.add_argument("--retire", metavar="HOST", action="extend", nargs="+", default=[],
                        help="hosts no longer in the inventory: they leave the page; each named "
                        "as it is or as the page shows it (--retire=NAME for one that starts "
                        "with -)")
    parser.add_argument("--fail-when", choices=FAIL_WHEN, default="never",
                        help="end with status %d when any host of RUN is not ready, not "
                        "reached or either (default: never)" % FAILED_WHEN)
    parser.add_argument("--keep", metavar="DAYS", type=int, default=history.KEEP_DAYS,
                        help="keep the findings and reports of this many days before the "
                        "newest run, and every run's trend (default: %(default)s)")
    arguments = parser.parse_args()
    if arguments.keep < 1:
        parser.error(f"--keep {arguments.keep}: give a number of days, at least 1")
    run = arguments.run
    if run is None and not arguments.imports and not arguments.retire:
        parser.error("give RUN, --import or --retire")
    if run is not None and not run.is_dir():
        parser.error(f"{shown(run)} is not a folder")
    database = arguments.database or (
        (run or (arguments.imports or [None])[0]).resolve().parent / "fleet.db"
        if run or arguments.imports else Path("fleet-runs") / "fleet.db")
    failed = 0
    try:
        if arguments.imports:
            failed += import_runs(database, arguments.imports, arguments.keep)
        if arguments.retire:
            if not database.is_file():
                raise history.HistoryError("no fleet history there, so no host to retire")
            failed += retire_hosts(database, arguments.retire)
    except (history.HistoryError, sqlite3.Error) as error:
        sys.exit(f"report.py: {shown(database)}: {history_failure(error)}")
    if run is not None:
        done = report_run(parser, run, arguments.previous, database, arguments.keep,
                          arguments.fail_when)
        if done == FAILED_WHEN and not failed:
            sys.exit(FAILED_WHEN)
        failed += done != 0
    sys.exit(1 if failed else 0)


def keep_runs(db, run, entry, hosts):
    """Writes run `run` into the history, and with it, in order of their starts, the runs
    beside it that had their fleet report but are not in the history; returns its id."""
    late, notes = unrecorded_beside(db, run)
    for note in notes:
        print(note)
    run_id = None
    for _, _, folder, item in sorted([(item.started, shown(folder), folder, item)
                                      for item, folder in late] +
                                     [(entry.started, "", None, entry)],
                                     key=lambda found: found[:2]):
        if folder is None:
            run_id, _ = history.add_run(db, entry, hosts)
            continue
        try:
            their_hosts = read_run(folder)
        except NotARun as error:
            print(f"{shown(folder)}: not kept in the fleet's history: {error}")
            continue
        try:
            kept_now = history.add_run(db, item, their_hosts)[1]
        except history.HistoryError as error:  # older than the results kept
            print(f"{shown(folder)}: not kept in the fleet's history: {error}")
            continue
        if kept_now:
            print(f"{shown(folder)}: kept in the fleet's history now, {len(their_hosts)} hosts "
                  "(its own fleet report could not keep it)")
    return run_id


def report_run(parser, run, previous, database, keep, fail_when="never"):
    """Writes the fleet report of `run`; 1 when the history could not be kept, else
    FAILED_WHEN when any of its hosts is as `fail_when` (FAIL_WHEN) says, with a line saying
    how many, else 0."""
    try:
        if previous == "auto":
            previous, notes = baseline(run)
            for note in notes:
                print(note)
        elif previous is not None:
            previous = Path(previous)
            if not previous.is_dir() or previous.resolve() == run.resolve():
                parser.error(f"--previous {shown(previous)}: not a folder other than RUN")
        hosts = read_run(run)
    except NotARun as error:
        sys.exit(f"report.py: {error}")
    earlier = None
    if previous is not None:
        try:
            earlier = read_run(previous)
        except NotARun as error:
            print(f"earlier run {shown(previous)} passed over: {error}")
            previous = None
    counts = tally(hosts)
    table, page_file = run / "fleet.csv", run / "fleet.html"
    # The run's own files first: they are its evidence, whatever becomes of the history.
    write_out(table, fleet_csv(hosts))
    view = drawn = None
    kept, trouble = "", False
    try:
        entry = replace(run_entry(run), user=controller_user(),
                        ended=datetime.now(timezone.utc).strftime(TIME_FORMAT))
    except NotARun as error:
        entry = None
        print(f"report.py: the run is not kept in the fleet's history: {error}", file=sys.stderr)
    if entry is not None:
        notes = list(clock_notes(hosts, entry.started))
        for note in notes[:CLOCK_NOTES_SHOWN]:
            print(note)
        if len(notes) > CLOCK_NOTES_SHOWN:
            print(f"and {len(notes) - CLOCK_NOTES_SHOWN:,} more hosts whose report's start is "
                  "not believed")
        written, failed = False, "the run is not kept in the fleet's history now"
        try:
            db = history.connect(database)
            try:
                run_id, written = keep_runs(db, run, entry, hosts), True
                failed = "the fleet's history cannot be read, the page is of this run alone"
                drawn = view = checked_view(history.fleet(db, run_id))
                failed = "older results not dropped"
                drop_old(db, database, keep)
            finally:
                db.close()
            kept = f", {shown(database)}"
        except Exception as error:  # whatever a damaged or crafted fleet.db may raise
            view, trouble = drawn, True
            later = ("; the next fleet report of a run beside it keeps it"
                     if not written and (run / "run.json").is_file() else "")
            print(f"report.py: {failed}: {shown(database)}: {history_failure(error)}{later}",
                  file=sys.stderr)
    # Compared with a run named by --previous, the page is of this run's hosts, as the two
    # folders hold them; otherwise it is of the fleet, each host by its newest result.
    fleet = view is not None and previous is None
    listed = fleet_state(view) if fleet else hosts
    page_title = (f"{len(listed)} hosts, as of the run with reports in {shown(run.resolve())}"
                  if fleet else f"{counts['hosts']} hosts, reports in {shown(run.resolve())}")
    before = compared = rows = None
    if previous is not None:
        rows, kinds = changes(earlier, hosts), change_kinds(earlier, hosts)
        compared = ("Changes since the previous run",
                    f"{len(earlier)} hosts in {shown(previous.resolve())}")
        before, since = tally(earlier), f"since {shown(previous)}"
    elif fleet and len(view["runs"]) > 1:
        baselines = list(view["baselines"].values())
        rows, kinds = changes(baselines, hosts), change_kinds(baselines, hosts)
        compared = ("Changes since each host's previous check",
                    f"{counts['hosts']} hosts of this run, each against the newest earlier run "
                    "that checked it")
        before, since = view["trend"][-2], "since each host's previous check"
    pages = page.render_pages(page_title, listed, CATEGORIES, load_remedies(), tally(listed),
                              before, compared and (*compared, kinds, rows), view, escaped)
    summary = ""
    if rows is not None:
        write_out(run / "changes.csv", changes_csv(rows))
        found, now = Counter(row[1] for row in rows), tally(listed)
        summary = (f"\n{since}: " +
                   ", ".join(f"{label} {now[label] - before[label]:+d}" for label in now) +
                   "; " + ", ".join(f"{found[change]} {change}" for change in kinds) +
                   f"; {shown(run / 'changes.csv')}")
    else:
        # A comparison left by an earlier report of this run would no longer match its page.
        (run / "changes.csv").unlink(missing_ok=True)
    # The pages of states and checks first, so that the report's own page links to none that
    # is missing; then those an earlier report of this run left and this one does not write.
    for name, text in pages.items():
        if name != page_file.name:
            write_out(run / name, text)
    write_out(page_file, pages[page_file.name])
    for left in run.glob("fleet-*.html"):
        if left.name not in pages:
            left.unlink(missing_ok=True)
    unchecked = len(listed) - counts["hosts"]
    print(f"{counts['hosts']} hosts: {counts['ready']} ready, {counts['not ready']} not ready, "
          f"{counts['not reached']} not reached; {shown(table)}, {shown(page_file)}{kept}"
          + (f"; {unchecked} more hosts not checked in this run" if unchecked else "") + summary)
    if view is None or trouble:
        return 1
    failing = sum(counts[label] for label in FAIL_WHEN[fail_when])
    if failing:
        print(f"prereq_fail_when {fail_when}: {failing} of the run's {counts['hosts']} hosts "
              + " or ".join(FAIL_WHEN[fail_when]))
        return FAILED_WHEN
    return 0


if __name__ == "__main__":
    main()
