#!/usr/bin/env python3
"""prereq-collect on workstations that a bundle cannot hold as they are, each replayed:

- a client configuration of 2 GiB (sparse), more than the checker reads of a file: the bundle
  holds none of it, about.txt names it, and nothing near its size is written (the collector
  runs with a limit on the size of the files it writes);
- each file keeps its permission bits;
- a drive tree given by a relative PREREQ_DRIVES, which is the folder below the current one,
  as the checker takes it: the bundle holds its files, and its replay prints what the checker
  printed;
- a variable that the checks read whose name begins with PREREQ_ (CLASSPATH naming
  %PREREQ_JDK%): a replay refuses such a name in env, so the bundle leaves it out and about.txt
  says so.

    check_collect.py PREREQ PREREQ_COLLECT
"""

import difflib
import os
import resource
import subprocess
import sys
import tempfile
from pathlib import Path

REGISTRY = r"""REGEDIT4

[HKEY_LOCAL_MACHINE\SOFTWARE\JavaSoft\Java Development Kit]
"CurrentVersion"="1.1"

[HKEY_LOCAL_MACHINE\SOFTWARE\JavaSoft\Java Development Kit\1.1]
"JavaHome"="C:\\JDK"
"MicroVersion"="6"

[HKEY_LOCAL_MACHINE\SOFTWARE\Veltrane\Tollan Transaction Gateway]
"Version"="3.0"
"Installation Directory"="C:\\Tollan"
"""
CONFIG = b"Client\r\n   DceCellDirectory = N\r\n   MaxServers = 1\r\nServer\r\n   NetName = a\r\n"
CONFIG_FILE = Path("drives/c/Tollan/bin/tollancli.ini")
ARCHIVE = Path("drives/c/JDK/lib/classes.zip")
# The most that the collector may write to one file here; the configuration's 2 GiB are far
# beyond it.
WRITE_LIMIT = 1 << 26


def limited():
    resource.setrlimit(resource.RLIMIT_FSIZE, (WRITE_LIMIT, WRITE_LIMIT))


def workstation(work, config_size=None):
    (work / "registry.reg").write_text(REGISTRY)
    for path in (CONFIG_FILE, ARCHIVE):
        (work / path).parent.mkdir(parents=True)
    if config_size is None:
        (work / CONFIG_FILE).write_bytes(CONFIG)
    else:
        with open(work / CONFIG_FILE, "wb") as config:
            config.truncate(config_size)
    (work / ARCHIVE).write_bytes(b"zip")
    os.chmod(work / CONFIG_FILE, 0o640)
    os.chmod(work / ARCHIVE, 0o604)


def run(program, args, cwd, env):
    done = subprocess.run([str(program)] + args, cwd=cwd, env=env, capture_output=True,
                          timeout=60, preexec_fn=limited)
    return done.returncode, done.stdout, done.stderr


def check(collector, checker, work, env, expected):
    """Collects the workstation of `env` in `work` and replays it: the problems found."""
    problems = []
    status, out, err = run(collector, ["bundle"], work, env)
    if status != 0 or out != b"prereq-collect: the bundle is in bundle\n" or err:
        return [f"prereq-collect: status {status}, {out!r}, {err!r}"]
    bundle = work / "bundle"
    about = (bundle / "about.txt").read_text(encoding="latin-1")
    for path, content, mode in expected["files"]:
        copy = bundle / path
        if not copy.is_file():
            problems.append(f"{path} is not in the bundle")
            continue
        if copy.read_bytes() != content:
            problems.append(f"{path}: {copy.stat().st_size} bytes in the bundle, "
                            f"{len(content)} expected")
        if copy.stat().st_mode & 0o7777 != mode:
            problems.append(f"{path}: mode {copy.stat().st_mode & 0o7777:o}, {mode:o} expected")
    for words in expected["about"]:
        if words not in about:
            problems.append(f"about.txt does not say {words!r}:\n{about}")
    env_file = (bundle / "env").read_text(encoding="latin-1")
    for name in expected.get("not in env", []):
        if f"{name}=" in env_file:
            problems.append(f"env holds {name}:\n{env_file}")
    if "replay" in expected:
        report = run(checker, ["-b"], work, env)
        replayed = run(checker, ["-b"], work, {"PREREQ_BUNDLE": str(bundle)})
        if replayed[:2] != report[:2] and expected["replay"] == "same":
            diff = difflib.unified_diff(report[1].decode("latin-1").splitlines(keepends=True),
                                        replayed[1].decode("latin-1").splitlines(keepends=True),
                                        "the workstation", "the replay")
            problems.append(f"the replay: status {replayed[0]}, the workstation's {report[0]}; "
                            "standard output:\n" + "".join(diff))
        if replayed[0] == 255:
            problems.append(f"the replay refused the bundle: {replayed[2]!r}")
    return problems


def main():
    checker, collector = (Path(name).resolve() for name in sys.argv[1:3])
    cases = [
        ("a configuration over the checker's limit", {"config_size": 2 << 30}, {},
         {"files": [(CONFIG_FILE, b"", 0o640), (ARCHIVE, b"", 0o604)],
          "about": ["C:\\Tollan\\bin\\tollancli.ini: its 2147483648 bytes, more than the "
                    "134217728 that the checker reads of a file"]}),
        ("a relative drive tree", {}, {"PREREQ_DRIVES": "drives"},
         {"files": [(CONFIG_FILE, CONFIG, 0o640), (ARCHIVE, b"", 0o604)],
          "about": ["Nothing that the checker read was left out."], "replay": "same"}),
        ("a variable named PREREQ_", {},
         {"CLASSPATH": r"%PREREQ_JDK%\lib\classes.zip;%JDK%\lib\classes.zip",
          "PREREQ_JDK": r"C:\JDK", "JDK": r"C:\JDK"},
         {"files": [(CONFIG_FILE, CONFIG, 0o640)],
          "about": ["the environment variable PREREQ_JDK, which env cannot hold"],
          "not in env": ["PREREQ_JDK"], "replay": "runs"}),
    ]
    failed = False
    for name, made, variables, expected in cases:
        with tempfile.TemporaryDirectory(prefix="prereq-collect-") as tmp:
            work = Path(tmp)
            workstation(work, **made)
            env = {"PREREQ_REGISTRY": str(work / "registry.reg"),
                   "PREREQ_DRIVES": str(work / "drives"), **variables}
            problems = check(collector, checker, work, env, expected)
        for problem in problems:
            print(f"{name}: {problem}")
        if not problems:
            print(f"{name}: as expected")
        failed = failed or bool(problems)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
