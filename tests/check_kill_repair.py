#!/usr/bin/env python3
"""Kills the checker at random instants while it repairs a 20 MB client configuration (-f),
and runs it again after each kill, first without -f, which must change nothing on disk, then
with -f: after the kill the configuration is there under its own name, with its old text or its
repaired text, or (Wine's ReplaceFile moves in two steps) its old text waits beside it to be put
back; where a kill left anything beside it, the run with -f then repairs it and leaves nothing
of the checker's own. Fleet tools and schedulers end processes with no warning; this is that, on real
processes (SIGKILL), on Linux or, with --wine, the Windows build under Wine. The drive tree
is in memory (/dev/shm) where there is one: a kill keeps what was written, as the disk's cache
does, and the flushes that would otherwise take most of a run cost nothing, so the twenty kills
take well under a minute.

usage: check_kill_repair.py [--wine WINE [--wine-template FOLDER]] [--kills N] [--seed S]
                            PROGRAM
"""

import argparse
import os
import random
import signal
import subprocess
import sys
import tempfile
import time
import types
from pathlib import Path

from wine_runner import WineError, WinePrefix

REGISTRY = (b"REGEDIT4\r\n\r\n"
            b"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Veltrane\\Tollan Transaction Gateway]\r\n"
            b"\"Version\"=\"3.0\"\r\n\"Installation Directory\"=\"C:\\\\Tollan\"\r\n")


def configuration():
    """About 20 MB that need both repairs: no DCE line, MaxServers lower than the servers."""
    lines = [b"Client", b"   MaxServers = 1"]
    lines += [b"   Note%d = some text that only takes room" % i for i in range(480_000)]
    lines += [b"Server", b"   NetName = host1", b"Server", b"   NetName = host2"]
    return b"\r\n".join(lines) + b"\r\n"


class Linux:
    """Runs the Linux build on the drive tree."""

    def __init__(self, program, work):
        self.program = program
        self.env = dict(os.environ, PREREQ_DRIVES=str(work / "drives"),
                        PREREQ_REGISTRY=str(work / "registry.reg"))
        self.cwd = work

    def start(self, *args):
        return subprocess.Popen([self.program, *args], env=self.env, cwd=self.cwd,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


class Wine:
    """Runs the Windows build under Wine, in a prefix of its own whose drive c holds the
    drive tree's c folder; prereq.exe is the Unix process that Wine starts for it."""

    def __init__(self, prefix, work):
        self.prefix = prefix
        self.cwd = work

    def start(self, *args):
        return subprocess.Popen([self.prefix.wine, str(self.prefix.program), *args],
                                env=self.prefix.env, cwd=self.cwd, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def run(runner, *args):
    process = runner.start(*args)
    try:
        return process.wait(timeout=120)
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()


def contents(folder):
    """Each file of the folder by name, with its bytes."""
    return {entry.name: entry.read_bytes() for entry in folder.iterdir()}


def settled(folder):
    """The folder once the ended process's lock is gone. Windows deletes the lock file as it
    ends the process; Wine's server does it a moment after the process is gone, and the run
    that follows must not be blamed for that. A lock that stays is left for the checks."""
    deadline = time.monotonic() + 10
    while any(is_lock(name) for name in os.listdir(folder)) and time.monotonic() < deadline:
        time.sleep(0.05)
    return contents(folder)


def is_lock(name):
    return name.startswith("~pq") and name.endswith("l.tmp")


def walk(runner, work, kills, seed):
    """The kills; a list of what went wrong, empty when nothing did."""
    folder = work / "drives" / "c" / "Tollan" / "bin"
    config = folder / "tollancli.ini"
    old = configuration()
    config.write_bytes(old)
    began = time.monotonic()
    run(runner, "-f", "-b")
    duration = time.monotonic() - began
    new = config.read_bytes()
    if new == old:
        return ["the repair run changed nothing"]
    print(f"a whole repair takes {duration:.2f} s; seed {seed}", flush=True)
    chance = random.Random(seed)
    problems = []
    for kill in range(1, kills + 1):
        config.write_bytes(old)
        instant = chance.uniform(0, duration)
        process = runner.start("-f", "-b")
        time.sleep(instant)
        killed = process.poll() is None
        if killed:
            process.send_signal(signal.SIGKILL)
        process.wait()
        left = settled(folder)
        text = left.get("tollancli.ini")
        state = ("old" if text == old else "new" if text == new else
                 "missing" if text is None else "other")
        print(f"kill {kill} at {instant:.3f} s{'' if killed else ' (after the end)'}: "
              f"{state} text, {sorted(left)}", flush=True)
        if state == "other":
            problems.append(f"kill {kill}: the configuration is neither old nor new")
        if state == "missing" and old not in left.values():
            problems.append(f"kill {kill}: the configuration is missing, its old text too")
        run(runner, "-b")
        now = contents(folder)
        if now != left:
            changed = sorted(name for name in left.keys() | now.keys()
                             if left.get(name) != now.get(name))
            problems.append(f"kill {kill}: the run without -f changed the files: {changed}")
        if sorted(left) == ["tollancli.ini"]:
            continue
        # Only what a kill left beside the file needs the run with -f.
        run(runner, "-f", "-b")
        after = contents(folder)
        if after.get("tollancli.ini") != new:
            problems.append(f"kill {kill}: the run with -f did not repair the configuration")
        if sorted(after) != ["tollancli.ini"]:
            problems.append(f"kill {kill}: left beside it: {sorted(after)}")
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--wine", help="run the Windows build under this Wine")
    parser.add_argument("--wine-template", metavar="FOLDER",
                        help="copy the Wine prefix from this folder (wine_runner.py)")
    parser.add_argument("--kills", type=int, default=20)
    parser.add_argument("--seed", type=int, default=int(time.time()))
    parser.add_argument("program", type=Path)
    options = parser.parse_args()
    memory = Path("/dev/shm")
    scratch = memory if memory.is_dir() and os.access(memory, os.W_OK) else None
    with tempfile.TemporaryDirectory(prefix="prereq-kill-", dir=scratch) as tmp:
        work = Path(tmp)
        (work / "registry.reg").write_bytes(REGISTRY)
        (work / "drives" / "c" / "Tollan" / "bin").mkdir(parents=True)
        try:
            if not options.wine:
                problems = walk(Linux(options.program.resolve(), work), work, options.kills,
                                options.seed)
            else:
                scenario = types.SimpleNamespace(name="kill", registry=work / "registry.reg",
                                                 more_registry=[])
                with WinePrefix(options.wine, options.program, options.wine_template) as prefix:
                    with prefix.session(scenario):
                        links = []
                        try:
                            prefix._link_drives(work / "drives", links)
                            problems = walk(Wine(prefix, work), work, options.kills,
                                            options.seed)
                        finally:
                            prefix._unlink_drives(links, work / "drives")
        except (WineError, subprocess.SubprocessError) as error:
            print(f"check_kill_repair.py: {error}", file=sys.stderr)
            return 1
    for problem in problems:
        print(problem)
    if not problems:
        print(f"{options.kills} kills: the configuration always there, old or new, or its "
              "old text beside it; nothing changed without -f; repaired and nothing left "
              "beside it with -f")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
