"""Fleet runs side by side in one folder: when each started, which hosts it holds, and the run
that a run is compared with, its baseline.

A run's place in time is when it started, as RUN/run.json records it, written once by
`run_folder.py start`: {"started": "YYYY-MM-DDTHH:MM:SS.ffffffZ" (UTC), "limit": the hosts it
was limited to (Ansible's --limit) or null for the whole inventory}. Never a file's time,
which a copy, a rewritten report or another machine's clock changes.

The baseline of RUN is the newest run beside it that started before it and checked RUN's
hosts: a run of the whole inventory, or a limited one that holds every host of RUN. A host
added since is new in the comparison; a limited run is never the baseline of a fuller one.
"""
import json
import os
import stat
import sys
import tempfile
from datetime import datetime, timezone
from pathlib import Path

START = "run.json"
TIME_FORMAT = "%Y-%m-%dT%H:%M:%S.%fZ"
START_LIMIT = 4096  # bytes: run.json is one short line


class NotARun(Exception):
    """A folder that cannot be taken as a run; the text says why."""


def claim(folder, limit=None, when=None, details=None):
    """Makes `folder` this run's: writes its run.json, whole, unless one is there already;
    False when it is (another run owns the folder). `details`: what else the run.json says
    of the run (see details())."""
    when = when or controller_now()
    text = json.dumps({"started": when.strftime(TIME_FORMAT), "limit": limit,
                       **(details or {})}) + "\n"
    # Of two runs started into one folder, one wins.
    return write_whole(folder / START, text, replace=False)


def controller_now():
    """The controller's time now (UTC), which a run's start and the days its waivers are
    judged on are taken from. For tests only, PREREQ_FLEET_NOW (YYYY-MM-DDTHH:MM:SSZ) stands
    in for the clock."""
    given = os.environ.get("PREREQ_FLEET_NOW")
    if given is None:
        return datetime.now(timezone.utc)
    try:
        return datetime.strptime(given, "%Y-%m-%dT%H:%M:%SZ").replace(tzinfo=timezone.utc)
    except ValueError:
        sys.exit(f"PREREQ_FLEET_NOW={given[:40]!r}: give a time as YYYY-MM-DDTHH:MM:SSZ")


def write_whole(path, data, replace=True):
    """Writes `data` (bytes, or text as UTF-8) to a new file beside `path`, flushed to the disk,
    and moves it into place: a reader sees the old file or the new one, never half of one.
    With replace=False an existing file stays as it is, and the result is False."""
    descriptor, temporary = tempfile.mkstemp(dir=path.parent, prefix=f".{path.name}.")
    try:
        with os.fdopen(descriptor, "wb") as out:
            out.write(data if isinstance(data, bytes) else data.encode("utf-8"))
            out.flush()
            os.fsync(out.fileno())
        os.chmod(temporary, 0o644)
        if replace:
            os.replace(temporary, path)
        else:
            try:
                os.link(temporary, path)  # a link never replaces a file
            except FileExistsError:
                return False
        return True
    finally:
        if os.path.lexists(temporary):
            os.unlink(temporary)


def started(run):
    """When `run` started (an aware datetime) and what it was limited to (text, or None for
    the whole inventory), from its run.json; NotARun when it cannot say."""
    start = read_start(run)
    try:
        when = datetime.strptime(start["started"], TIME_FORMAT).replace(tzinfo=timezone.utc)
        limit = start.get("limit")
        if limit is not None and not isinstance(limit, str):
            raise ValueError
        return when, limit
    except (ValueError, TypeError, KeyError):
        raise NotARun(f"its {START} gives no start time as {TIME_FORMAT}") from None


def details(run):
    """What else run.json says of `run`: whether it ran with --check (check: true or false)
    and the inventory's size (inventory: a count); each None where it does not say."""
    start = read_start(run)
    check, inventory = start.get("check"), start.get("inventory")
    return {"check": check if isinstance(check, bool) else None,
            "inventory": inventory if isinstance(inventory, int) and not isinstance(
                inventory, bool) and inventory >= 0 else None}


def read_start(run):
    """The object in `run`'s run.json; NotARun when there is none."""
    path = Path(run) / START
    try:
        descriptor = os.open(path, os.O_RDONLY | getattr(os, "O_NOFOLLOW", 0) |
                             getattr(os, "O_NONBLOCK", 0))
    except FileNotFoundError:
        raise NotARun(f"it has no {START}, so its start is not known") from None
    except OSError as error:
        raise NotARun(f"its {START} cannot be read: {error.strerror}") from None
    try:
        if not stat.S_ISREG(os.fstat(descriptor).st_mode):
            raise NotARun(f"its {START} is not a regular file")
        data = os.read(descriptor, START_LIMIT + 1)
    except OSError as error:
        raise NotARun(f"its {START} cannot be read: {error.strerror}") from None
    finally:
        os.close(descriptor)
    try:
        if len(data) > START_LIMIT:
            raise ValueError
        start = json.loads(data.decode("utf-8"))
        if not isinstance(start, dict):
            raise ValueError
        return start
    except (ValueError, RecursionError):
        raise NotARun(f"its {START} gives no start time as {TIME_FORMAT}") from None


def hosts_of(run):
    """The file name stems (bytes) of the hosts that `run` holds a record or a report of: one
    stem per host name (hostfile.py); NotARun when its folders cannot be listed."""
    keys = set()
    for part in ("runs", "reports"):
        try:
            names = os.listdir(os.fsencode(Path(run) / part))
        except FileNotFoundError:
            continue
        except OSError as error:
            raise NotARun(f"its {part} cannot be listed: {error.strerror}") from None
        keys.update(name[:-5] for name in names if name.endswith(b".json"))
    return keys


def baseline(run):
    """The run that `run` is compared with: the newest run beside it that started before it
    and checked all of its hosts, or None; and a line for each folder beside it that looks like
    a run but was passed over because it cannot be read. A run without a start of its own (one
    put together by hand) is taken as the newest."""
    run = Path(run).resolve()
    try:
        mine = started(run)[0]
    except NotARun:
        mine = None
    hosts = hosts_of(run)
    found, notes = [], []
    for sibling in sorted(run.parent.iterdir()):
        try:
            if (sibling.resolve() == run or not sibling.is_dir() or
                    not any((sibling / part).exists() or (sibling / part).is_symlink()
                            for part in (START, "runs", "reports"))):
                continue
            (when, limit), theirs = started(sibling), hosts_of(sibling)
        except NotARun as error:
            notes.append(f"earlier run {shown(sibling)} passed over: {error}")
            continue
        except OSError:
            continue
        if (mine is None or when < mine) and (limit is None or hosts <= theirs):
            found.append((when, sibling.name, sibling))
    return (max(found)[2] if found else None), notes


def shown(path):
    """A path as text, whatever bytes its name holds."""
    return os.fsencode(path).decode("utf-8", "backslashreplace")
