#!/usr/bin/env python3
"""Runs every remedy command of docs/checks.json under Wine's cmd, as an administrator would
paste it into a console, and checks with reg what it did.

    check_remedies_wine.py --wine WINE [--wine-template FOLDER] CHECKS_JSON

The prefix is one where a remedy can do harm: the system PATH is a REG_EXPAND_SZ of several
thousand characters holding %SystemRoot%\\system32, an entry with & and parentheses in quotes,
and %, ^ and !; the system CLASSPATH holds %SystemRoot% and &; the user has a PATH and a
CLASSPATH of their own. The names in angle brackets are filled with folders with blanks,
parentheses, & and ^ and a trailing backslash. After each command the registry must hold
exactly what the remedy says and nothing else changed, in the 32-bit and the 64-bit view:

  - a command for a check that a variable names a path (its remedy begins "Add `PATH`, ... to
    the system variable NAME"): the system NAME is its old stored text, unexpanded, with that
    one entry added, of the same type, and the user's setting is unchanged. Wine's setx is a
    stub that changes nothing, so a remedy that relies on it fails here;
  - ide.directory: the folder's full path, without a trailing backslash, as Directory of the
    install key in the 32-bit view, from a folder typed with and without one;
  - the feature files: the copy made when the target is missing, and an existing target never
    overwritten (the registry is left to the check at the end);
  - gateway.config.rewrite: the client configuration, read-only and hidden, neither
    afterwards. Windows' attrib changes no other attribute of a hidden file; Wine's does, but
    of several switches it applies only the last.

The command that only opens the Environment Variables dialog is not run. Each run prints
ok or FAIL with the check id; any command this script has no case for fails. At the end, the
exports of both views, of the user's keys and of the system environment must show no change
but the ones checked.
"""

import argparse
import json
import re
import subprocess
import sys
from pathlib import Path

from wine_runner import WineError, WinePrefix, windows_path

DIALOG = "rundll32 sysdm.cpl,EditEnvironmentVariables"
MACHINE_ENVIRONMENT = r"HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\Environment"
USER_ENVIRONMENT = r"HKCU\Environment"
PACKAGES = ";".join(rf"C:\Tools\Package number {i:03d} (x86)\bin" for i in range(100))
MACHINE_PATH = (r"%SystemRoot%\system32;%SystemRoot%;%SystemRoot%\system32\wbem;"
                r'"C:\R&D\tools (x86)";C:\100%\^caret!bang;' + PACKAGES)
MACHINE_CLASSPATH = r"%SystemRoot%\java\classes;C:\R&D (lib)\x.jar"
USER_PATH = r"%USERPROFILE%\bin;C:\User (tools)"
USER_CLASSPATH = r"C:\Users\me\own & mine.jar"
MACHINE_LIB = r"C:\SDK (x86)\lib"

# The awkward folders, as Windows paths on drive C and as folders below drive_c.
BASE_DIR = r"C:\Marrowind & R^D (2.x)" "\\"
DIRECTORY = r"C:\Program Files (x86)\Brisola & Co (2.0)" "\\"
GATEWAY = r"C:\Tollan Gateway (3.0) & Co" "\\"
JAVA_HOME = r"C:\Java Kit (1.1.6) ^ more" "\\"
CURRENT_VERSION = "2.0"
PLACEHOLDERS = {"<BASE_DIR>": BASE_DIR, "<Directory>": DIRECTORY, "<JavaHome>": JAVA_HOME,
                "<Installation Directory>": GATEWAY, "<CurrentVersion>": CURRENT_VERSION}
# Brisola's folder as an administrator may type it: with a trailing backslash, and without.
BRISOLA_FOLDERS = [DIRECTORY, r"C:\Program Files (x86)\Brisola 2 (test)"]
BRISOLA_KEY = r"HKEY_LOCAL_MACHINE\SOFTWARE\Veltrane\Brisola for Windows"


def hex_expand(text):
    """A REG_EXPAND_SZ value as a version 5 export writes it."""
    data = (text + "\0").encode("utf-16-le")
    return "hex(2):" + ",".join(f"{byte:02x}" for byte in data)


def quoted(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def export_text():
    """The registry of the prefix, as a version 5 export (UTF-16 with its mark)."""
    machine = MACHINE_ENVIRONMENT.replace("HKLM", "HKEY_LOCAL_MACHINE")
    lines = ["Windows Registry Editor Version 5.00", "",
             f"[{machine}]",
             f'"PATH"={hex_expand(MACHINE_PATH)}',
             f'"CLASSPATH"={hex_expand(MACHINE_CLASSPATH)}',
             f'"LIB"={quoted(MACHINE_LIB)}',
             "",
             r"[HKEY_CURRENT_USER\Environment]",
             f'"PATH"={hex_expand(USER_PATH)}',
             f'"CLASSPATH"={quoted(USER_CLASSPATH)}',
             "",
             f"[{BRISOLA_KEY}]",
             f'"CurrentVersion"={quoted(CURRENT_VERSION)}',
             "",
             f"[{BRISOLA_KEY}\\{CURRENT_VERSION}]",
             ""]
    return b"\xff\xfe" + "\r\n".join(lines).encode("utf-16-le")


def read_export(path):
    """{key: {value line}} of an export written by reg: a value continued over lines ending in
    a backslash is one line."""
    keys, values, pending = {}, None, ""
    for line in path.read_bytes().decode("utf-16").splitlines():
        line = pending + line.strip() if pending else line
        if line.endswith("\\") and not line.startswith("["):
            pending = line[:-1]
            continue
        pending = ""
        if line.startswith("[") and line.endswith("]"):
            values = keys.setdefault(line[1:-1], set())
        elif line and values is not None:
            values.add(line)
    return keys


def read_query(path):
    """{key: {name in upper case: (type, data)}} of reg query's output."""
    keys, values = {}, None
    for line in path.read_bytes().decode("latin-1").splitlines():
        match = re.match(r"^    (.+?)    (REG_\w+)    ?(.*)$", line)
        if match and values is not None:
            values[match.group(1).upper()] = (match.group(2), match.group(3))
        elif line.strip() and not line.startswith(" "):
            values = keys.setdefault(line.strip(), {})
    return keys


def differences(before, after, skip=lambda key: False):
    """(key, line) pairs that only the export `before` has, and those that only `after` has; a
    key by itself is (key, None)."""
    def pairs(keys):
        return {(key, line) for key, lines in keys.items() if not skip(key)
                for line in lines | {None}}
    old, new = pairs(before), pairs(after)
    return old - new, new - old


class Remedies:
    """The prefix, what reg shows of it, and the runs of the commands."""

    def __init__(self, prefix):
        self.prefix = prefix
        self.work = prefix.root / "remedies"
        self.work.mkdir()
        self.count = 0

    def folder(self, windows):
        """Where a path on drive C lies."""
        return self.prefix.drive_c.joinpath(*[p for p in windows[3:].split("\\") if p])

    def wine(self, arguments, **options):
        return subprocess.run([self.prefix.wine] + arguments, env=self.prefix.env,
                              capture_output=True, cwd=self.work, timeout=120, **options)

    def batch(self, lines):
        """Runs a batch file of `lines`."""
        self.count += 1
        batch = self.work / f"step-{self.count}.bat"
        batch.write_bytes(("@echo off\r\n" + "\r\n".join(lines) + "\r\n").encode("cp1252"))
        self.wine(["cmd", "/c", windows_path(batch)], stdin=subprocess.DEVNULL)

    def snapshot(self, full=False):
        """The two environment keys and the Brisola key in both views, as reg query shows
        them; `full` adds exports of both views of HKEY_LOCAL_MACHINE\\SOFTWARE, of the user's
        keys and of the system environment key."""
        self.count += 1
        name = self.work / f"snapshot-{self.count}"
        commands = {
            "machine.txt": f'reg query "{MACHINE_ENVIRONMENT}"',
            "user.txt": f'reg query "{USER_ENVIRONMENT}"',
            "brisola32.txt": f'reg query "{BRISOLA_KEY}" /s /reg:32',
            "brisola64.txt": f'reg query "{BRISOLA_KEY}" /s /reg:64'}
        if full:
            commands.update({
                "software32": "reg export HKLM\\SOFTWARE {} /reg:32 /y",
                "software64": "reg export HKLM\\SOFTWARE {} /reg:64 /y",
                "user": "reg export HKCU {} /y",
                "machine": f'reg export "{MACHINE_ENVIRONMENT}" {{}} /y'})
        files = {part: Path(f"{name}-{part}") for part in commands}
        self.batch([(command.format(f'"{windows_path(files[part])}"') + " >nul"
                     if "{}" in command else f'{command} >"{windows_path(files[part])}"')
                    for part, command in commands.items()])
        missing = [str(file) for file in files.values() if not file.exists()]
        if missing:
            raise WineError("reg wrote no " + ", ".join(missing))
        return {part: (read_query(file) if part.endswith(".txt") else read_export(file))
                for part, file in files.items()}

    def run(self, command):
        """`command` pasted into a console that runs it with cmd /c. Wine's cmd reads a line
        from standard input as a console does: the whole line reaches cmd, quotes and all,
        which Wine's own command line quoting would not leave so."""
        return self.wine(["cmd"], input=("cmd /c " + command + "\r\n").encode("cp1252"))


def fill(command, values):
    for name, value in values.items():
        command = command.replace(name, value)
    left = re.findall(r"<[^<>\\]+>", command)
    if left:
        raise ValueError(f"no value to fill in for {', '.join(left)}")
    return command


def unchanged(before, after, allowed=()):
    """Problems for each part of the snapshots that changed, other than those `allowed`."""
    return [f"{part[:-4]} changed: {before[part]} became {after[part]}"
            for part in after if part not in allowed and before[part] != after[part]]


def variable_case(remedies, entry, command, before):
    """A command for a check that a variable names a path."""
    match = re.match(r"Add `([^`]+)`, the path that the report names, to the system variable "
                     r"(\w+)", entry["remedy"] or "")
    if not match:
        return None
    path, name = fill(match.group(1), PLACEHOLDERS), match.group(2).upper()
    result = remedies.run(fill(command, PLACEHOLDERS))
    after = remedies.snapshot()
    problems = unchanged(before, after, ("machine.txt",))
    [old], [new] = before["machine.txt"].values(), after["machine.txt"].values()
    wanted = (old[name][0], old[name][1] + ";" + path) if name in old else ("REG_SZ", path)
    if new.get(name) != wanted:
        problems.append(f"the system {name} is {new.get(name)}, not {wanted}")
    if {k: v for k, v in old.items() if k != name} != {k: v for k, v in new.items() if k != name}:
        problems.append("other system variables changed")
    return [(entry["id"], problems, result, after)]


def directory_case(remedies, entry, command, before):
    """The command that records Brisola's folder, with the folder typed both ways."""
    runs = []
    key = f"{BRISOLA_KEY}\\{CURRENT_VERSION}\\install"
    for folder in BRISOLA_FOLDERS:
        result = remedies.run(fill(command, dict(PLACEHOLDERS, **{"<Brisola's folder>": folder})))
        after = remedies.snapshot()
        problems = unchanged(before, after, ("brisola32.txt",))
        wanted = dict(before["brisola32.txt"])
        wanted[key] = {"DIRECTORY": ("REG_SZ", folder.rstrip("\\"))}
        if after["brisola32.txt"] != wanted:
            problems.append(f"the 32-bit view holds {after['brisola32.txt']}, not {wanted}")
        runs.append((f"{entry['id']} with {folder}", problems, result, after))
        before = after
    return runs


def feature_case(remedies, entry, command, before):
    """A command that copies a feature file: the first is run over an existing file too."""
    paths = [re.search(rf'"({name}[^"]+)"', command) for name in ("<Directory>", "<BASE_DIR>")]
    if not command.startswith(("copy ", "if not exist ")) or not all(paths):
        return None
    target, source = (remedies.folder(fill(p.group(1), PLACEHOLDERS)) for p in paths)
    first = not source.parent.parent.exists()
    source.parent.mkdir(parents=True, exist_ok=True)
    target.parent.mkdir(parents=True, exist_ok=True)
    source.write_bytes(f"{entry['id']}\r\nfrom Marrowind\r\n".encode())
    runs = []
    for there in (None, b"the administrator's own\r\n") if first else (None,):
        if there:
            target.write_bytes(there)
        result = remedies.run(fill(command, PLACEHOLDERS))
        # A copy leaves the registry to the check at the end.
        wanted = there or source.read_bytes()
        problems = [] if target.exists() and target.read_bytes() == wanted else [
            f"{target} does not hold {wanted!r}"]
        runs.append((f"{entry['id']}{' over an existing file' if there else ''}", problems,
                     result, before))
    return runs


def attributes(remedies, path):
    """The letters that Wine's attrib shows for `path`."""
    listing = remedies.work / "attributes.txt"
    remedies.batch([f'attrib "{windows_path(path)}" >"{windows_path(listing)}"'])
    text = listing.read_bytes().decode("latin-1")
    return set(text[:text.find(":") - 1].replace(" ", "")) if ":" in text else {"?"}


def rewrite_case(remedies, entry, command, before):
    """The command that clears the client configuration's read-only attribute, on a file
    that is read-only and hidden."""
    if not command.startswith("attrib "):
        return None
    file = remedies.folder(fill(re.search(r'"([^"]+)"', command).group(1), PLACEHOLDERS))
    file.parent.mkdir(parents=True, exist_ok=True)
    file.write_bytes(b"[Client]\r\n")
    remedies.batch([f'attrib +h "{windows_path(file)}"'])
    file.chmod(0o444)
    if attributes(remedies, file) != {"A", "H", "R"}:
        raise WineError(f"cannot make {file} read-only and hidden under Wine")
    result = remedies.run(fill(command, PLACEHOLDERS))
    after = remedies.snapshot()
    problems = unchanged(before, after)
    left = attributes(remedies, file) & {"R", "H"}
    if left:
        problems.append(f"{file} is still {' and '.join(sorted(left))}")
    if file.read_bytes() != b"[Client]\r\n":
        problems.append(f"{file} changed")
    return [(entry["id"], problems, result, after)]


CASES = [variable_case, feature_case, rewrite_case]


def run_all(remedies, checks):
    """Runs each command; returns the number of runs and of those that failed."""
    runs = failed = 0
    start = before = remedies.snapshot(full=True)
    for entry in checks:
        command = entry["command"]
        if not command or command == DIALOG:
            continue
        cases = [directory_case] if entry["id"] == "ide.directory" else CASES
        try:
            results = next((r for r in (case(remedies, entry, command, before)
                                        for case in cases) if r is not None), None)
        except ValueError as error:
            results = [(entry["id"], [str(error)], None, before)]
        if results is None:
            results = [(entry["id"], [f"no case for its command: {command}"], None, before)]
        for name, problems, result, after in results:
            runs += 1
            before = after
            print(f"{'FAIL' if problems else 'ok  '} {name}")
            for problem in problems:
                print(f"  {problem}")
            if problems and result is not None:
                said = (result.stdout + result.stderr).decode("latin-1").strip()
                print("  cmd said: " + said.replace("\n", "\n    ")[-800:])
            failed += bool(problems)
    # Nothing else changed in the whole of either view: the runs leave the last folder of
    # Brisola recorded, and changes of the system environment that its checks have seen.
    end = remedies.snapshot(full=True)
    problems = []
    install = f"{BRISOLA_KEY}\\{CURRENT_VERSION}\\install"
    last = BRISOLA_FOLDERS[-1].rstrip("\\")
    recorded = {(install, None), (install, '"Directory"=' + quoted(last))}
    for part in ("software32", "software64", "user", "machine"):
        gone, new = differences(start[part], end[part],
                                lambda key: part == "software64" and "\\wow6432node" in key.lower())
        if part == "software32" and install in before["brisola32.txt"]:
            new -= recorded
        if part == "machine" and start["machine.txt"] != end["machine.txt"]:
            continue
        problems += [f"{part}: {what} {key} {line or ''}" for what, pairs in
                     (("lost", gone), ("gained", new)) for key, line in sorted(pairs, key=str)]
    print(f"{'FAIL' if problems else 'ok  '} nothing else changed in either view")
    for problem in problems[:20]:
        print(f"  {problem}")
    return runs + 1, failed + bool(problems)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--wine", required=True)
    parser.add_argument("--wine-template", help="a prefix that wine_runner.py make-template made")
    parser.add_argument("checks_json", type=Path)
    options = parser.parse_args()
    checks = json.loads(options.checks_json.read_text(encoding="utf-8"))["checks"]
    try:
        with WinePrefix(options.wine, None, options.wine_template) as prefix:
            export = prefix.root / "remedies.reg"
            export.write_bytes(export_text())
            prefix._import("remedies", prefix.root / "reg.log", [(export.name, export, "/reg:32")])
            runs, failed = run_all(Remedies(prefix), checks)
    except (WineError, subprocess.SubprocessError, OSError) as error:
        print(f"check_remedies_wine.py: {error}")
        return 1
    print(f"{runs} runs of remedy commands under Wine, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
