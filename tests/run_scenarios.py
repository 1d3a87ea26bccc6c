#!/usr/bin/env python3
"""Runs the checker on each scenario folder and compares what it did with what was expected.

A scenario folder is one workstation and one run:
  registry.reg     the registry, as the Windows registry editor exports it (optional: empty)
  registry.*.reg   further exports, read after it in name order, as a workstation's HKLM
                   and HKCU come in two files (optional)
  drives/          the drive tree, one folder per drive letter (optional)
  env              the environment, NAME=VALUE a line (optional: empty)
  args             the arguments, one a line; an empty line is an empty argument (optional)
  stdin            standard input (optional: end of input at once)
  expected.out     standard output, byte for byte
  expected.status  the exit status
  expected.drives/ the drive tree after the run (optional: unchanged)
  wine.differences lines that the Windows build legitimately prints otherwise under Wine
                   (optional): groups of lines, each beginning with # lines that say why,
                   then - lines as expected.out has them, then + lines that Wine prints in
                   their place (none: the lines are left out); every group must apply
  wine-x86.differences
                   the same for the 32-bit build only, applied after wine.differences
                   (optional)
  wine.inherit     variables, one a line, that the Windows build gets under Wine as Wine sets
                   them for its architecture instead of from env, which gives the Linux
                   build their value (optional): ProgramFiles, with ProgramFiles(x86) and
                   ProgramW6432, from which Windows sets it for each new program
  wine.skip        why the scenario cannot run under Wine at all (optional)
  read-only        files below drives/ to make read-only before the run, one path a line
                   (git keeps no such bit) (optional)
  byte-names       names that are not UTF-8, which tools that list the project's files stop
                   on (ansible-lint): PATH, a tab and NAME a line, PATH a file or folder below
                   drives/ (and expected.drives/) that is renamed NAME before the run, NAME
                   with \\xNN for each byte that is not ASCII (optional)

--accept runs the scenario folders given (not folders of them) and writes what each run
printed and returned into expected.out and expected.status, for each scenario that passes every
other check with them (its -j document, its replay through files); read every line before
committing.

--wine WINE runs the Windows build (--program prereq.exe) under Wine instead, as
wine_runner.py describes, and compares its output with carriage returns removed; with
--wine-template FOLDER its prefix is a copy of the one that wine_runner.py make-template made
there.

--shard K/N runs only every Nth scenario folder, from the Kth on, of all those found in name
order (the folders given after the folders of a folder given): N runs of it, K = 1 to N, run
each scenario once, and a new scenario folder falls into one of them without a list to keep.

Each scenario runs a second time with the workstation read from files, as the fleet and a
support engineer run it: PREREQ_BUNDLE naming the run's scratch folder (links to registry.reg
and env, the copy of drives/) where registry.reg is the scenario's only export, otherwise
PREREQ_ENVIRONMENT naming its env (an empty file when it has none) beside PREREQ_REGISTRY and
PREREQ_DRIVES. The process environment then holds other values for the variables of env, those
its values name and those the checker reads, so that a value taken from it shows; the output,
exit status and drive tree must be the same.

Each scenario then runs again with -j added, on a fresh copy of its drive tree: the document
must be valid against docs/report.schema.json and tell the same run as the text report (see
json_problems), and give each check the category and repair that docs/checks.json gives its
id; the drive tree after it is compared as after the text run.

--collector PROGRAM then runs prereq-collect (under Wine: prereq-collect.exe, in the same
session) on a third copy of the workstation, and replays the bundle that it wrote with the
Linux build (--replay PROGRAM; without it --program), with the scenario's arguments, text and
-j: see bundle_problems.
"""

import argparse
import codecs
import contextlib
import copy
import difflib
import filecmp
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

import jsonschema

from wine_runner import (WineError, windows_path, WinePrefix, expected_under_wine, is_32_bit,
                         wine_replacements)


def read_lines(path):
    """The lines of a text file; an empty line counts, the final line feed ends the last.
    Bytes that are not UTF-8 survive as surrogates, which subprocess turns back into the same
    bytes in arguments and the environment."""
    if not path.exists():
        return []
    text = path.read_text(encoding="utf-8", errors="surrogateescape")
    lines = text.split("\n")
    if text.endswith("\n") or text == "":
        lines.pop()
    return lines


class Scenario:
    def __init__(self, folder):
        self.folder = folder
        self.name = folder.name
        self.registry = folder / "registry.reg"
        self.more_registry = sorted(folder.glob("registry.*.reg"))
        self.drives = folder / "drives"
        self.env = {}
        for line in read_lines(folder / "env"):
            if line:
                name, _, value = line.partition("=")
                self.env[name] = value
        self.args = read_lines(folder / "args")
        self.read_only = [line for line in read_lines(folder / "read-only") if line]
        self.byte_names = {}
        for line in read_lines(folder / "byte-names"):
            if line:
                path, _, name = line.partition("\t")
                self.byte_names[path] = os.fsdecode(name.encode().decode("unicode_escape")
                                                    .encode("latin-1"))
        stdin = folder / "stdin"
        self.stdin = stdin.read_bytes() if stdin.exists() else b""
        out, status = folder / "expected.out", folder / "expected.status"
        self.expected_out = out.read_bytes() if out.exists() else b""
        self.expected_status = int(status.read_text().strip()) if status.exists() else 0
        after = folder / "expected.drives"
        self.expected_drives = after if after.exists() else self.drives
        skip = folder / "wine.skip"
        self.wine_skip = " ".join(read_lines(skip)) if skip.exists() else None
        self.wine_inherit = [line for line in read_lines(folder / "wine.inherit") if line]


def renamed(rel, byte_names):
    """`rel`, a path below a scenario's drives/, as the run sees it (see byte-names)."""
    for path, name in byte_names.items():
        if rel == path or rel.startswith(path + "/"):
            return path.rpartition("/")[0] + "/" * ("/" in path) + name + rel[len(path):]
    return rel


def tree_differences(expected, actual, byte_names=None):
    """Lists how the drive tree `actual` differs from `expected` (either may be missing), the
    scenario's `byte_names` given to the names of `expected`."""
    def files(root, names):
        if not root.exists():
            return {}
        found = {}
        for path in sorted(root.rglob("*")):
            rel = renamed(path.relative_to(root).as_posix(), names)
            found[rel] = None if path.is_dir() else path
        return found

    want, have = files(expected, byte_names or {}), files(actual, {})
    problems = []
    for rel in sorted(set(want) | set(have)):
        if rel not in have:
            problems.append(f"missing after the run: {rel}")
        elif rel not in want:
            problems.append(f"unexpected after the run: {rel}")
        elif (want[rel] is None) != (have[rel] is None):
            problems.append(f"file/folder mismatch: {rel}")
        elif want[rel] is not None and not filecmp.cmp(want[rel], have[rel], shallow=False):
            problems.append(f"content differs: {rel}")
    return problems


def prepare_drives(scenario, work):
    """The scenario's drive tree, copied into `work` for the run to change."""
    drives = work / "drives"
    if scenario.drives.exists():
        shutil.copytree(scenario.drives, drives, symlinks=True)
    else:
        drives.mkdir()
    # Deepest first, so that a renamed folder's own renamed files are still found.
    for path in sorted(scenario.byte_names, key=lambda path: -path.count("/")):
        (drives / path).rename((drives / path).with_name(scenario.byte_names[path]))
    for path in scenario.read_only:
        file = drives / path
        file.chmod(file.stat().st_mode & ~0o222)
    return drives


# The variables the checker reads; in a run through files the process environment holds
# another value for each, which the report would show if it were taken.
CHECKED_VARIABLES = ("CLASSPATH", "PATH", "INCLUDE", "LIB")
DECOY = r"C:\from the process environment"


def exports_of(scenario):
    exports = [scenario.registry] if scenario.registry.exists() else []
    return exports + scenario.more_registry


def run_native(program, scenario, work, drives, through_files=False, stderr=None):
    """Runs `program` on `scenario` (through_files: see the module's text); its standard
    output and exit status, and its standard error appended to the list `stderr` when one is
    given."""
    exports = exports_of(scenario)
    env = {}
    if through_files:
        named = re.findall(r"%([^%]+)%", "".join(scenario.env.values()))
        env = dict.fromkeys([*CHECKED_VARIABLES, *scenario.env, *named], DECOY)
    else:
        env = dict(scenario.env)
    env_file = scenario.folder / "env"
    if through_files and exports == [scenario.registry]:
        # The work folder, holding the drive tree's copy, becomes the bundle; a scenario
        # without env gives a bundle without one.
        (work / "registry.reg").symlink_to(scenario.registry.resolve())
        if env_file.exists():
            (work / "env").symlink_to(env_file.resolve())
        env["PREREQ_BUNDLE"] = str(work)
    else:
        env["PREREQ_DRIVES"] = str(drives)
        if exports:
            env["PREREQ_REGISTRY"] = ":".join(str(export.resolve()) for export in exports)
        if through_files:
            if not env_file.exists():
                env_file = work / "env"
                env_file.write_bytes(b"")
            env["PREREQ_ENVIRONMENT"] = str(env_file.resolve())
    result = subprocess.run([str(program)] + scenario.args, input=scenario.stdin, env=env,
                            capture_output=True, cwd=work, timeout=60)
    if stderr is not None:
        stderr.append(result.stderr)
    return result.stdout, result.returncode


def check(scenario, expected_out, out, status, tree):
    problems = []
    if out != expected_out:
        diff = difflib.unified_diff(
            expected_out.decode("latin-1").splitlines(keepends=True),
            out.decode("latin-1").splitlines(keepends=True), "expected.out", "actual")
        problems.append("standard output differs:\n" + "".join(diff))
    if status != scenario.expected_status:
        problems.append(f"exit status {status}, expected {scenario.expected_status}")
    return problems + tree


SCHEMA = Path(__file__).resolve().parent.parent / "docs" / "report.schema.json"
# What each check id means, with its category and whether -f repairs it.
CATALOG = {check["id"]: check for check in json.loads(
    (SCHEMA.parent / "checks.json").read_text(encoding="utf-8"))["checks"]}
CATEGORIES = {"qix-runtime": "qixRuntime", "qix-development": "qixDevelopment",
              "lum-communication": "lumCommunication", "sov-communication": "sovCommunication",
              "appc-communication": "appcCommunication"}
# The text summary's label of each count is its title in the schema, where the fleet report
# takes its headings from.
SUMMARY_LABELS = {value["title"]: key for key, value in json.loads(SCHEMA.read_text(
    encoding="utf-8"))["properties"]["summary"]["properties"].items() if "title" in value}
SUMMARY_TITLE = "  Tollan and Parrow Application Adapter Install Checker Results Summary"
UNKNOWN_OPTION = "  Unknown command line option: "
HINT = ("Run the program again with option -f to try to fix ", " of the problems.")

# The report's bytes are in Windows-1252; its five undefined bytes stand for the control
# characters of the same number, as Windows converts them.
codecs.register_error("cp1252-undefined",
                      lambda error: (chr(error.object[error.start]), error.start + 1))


def report_lines(lines):
    """Lines as a check's `lines` hold them: no carriage returns, no leading blanks, no blank
    lines."""
    result = []
    for line in lines:
        line = line.replace("\r", "").lstrip(" ")
        if line:
            result.append(line)
    return result


def option_flags(args):
    flags = {"fixProblems": False, "debugDump": False, "noPause": False, "showHelp": False,
             "json": False}
    names = {"f": "fixProblems", "d": "debugDump", "b": "noPause", "h": "showHelp",
             "?": "showHelp", "j": "json"}
    for argument in args:
        name = names.get(argument[1:2].lower())
        if name:
            flags[name] = True
    return flags


def json_problems(args, text_out, text_status, out, status, validator):
    """How the -j run (`out`, `status`) with `args` tells another run than the text run of
    the same scenario; empty when it tells the same: the same exit status, unknown options,
    five counts, repair hint and debug dump, and between the banner and the summary exactly
    the text report's lines, section by section and check by check."""
    if status != text_status:
        return [f"-j: exit status {status}, the text run's {text_status}"]
    if text_status == 255:
        return [] if out == b"" else ["-j: standard output with exit status 255"]
    if option_flags(args)["showHelp"]:
        return [] if out == text_out else ["-j with help: not the text run's help text"]
    try:
        document = json.loads(out.decode("utf-8"))
    except ValueError as error:
        return [f"-j: standard output is no JSON document in UTF-8: {error}"]
    problems = [f"-j: schema: {error.message} at {'/'.join(map(str, error.absolute_path))}"
                for error in validator.iter_errors(document)]
    if problems:
        return problems

    text = text_out.decode("cp1252", errors="cp1252-undefined").split("\n")
    at = 5  # below the banner
    unknown = []
    while text[at].startswith(UNKNOWN_OPTION):
        unknown.append(text[at][len(UNKNOWN_OPTION):])
        at += 1
    if document["unknownOptions"] != unknown:
        problems.append(f"-j: unknownOptions {document['unknownOptions']}, text {unknown}")
    if document["options"] != option_flags(args):
        problems.append(f"-j: options {document['options']}, arguments {args}")

    summary = text.index(SUMMARY_TITLE)
    lines = list(document["warnings"])
    ids = []
    for section in document["sections"]:
        lines.append(section["title"])
        lines += section["lines"]
        for check in section["checks"]:
            ids.append(check["id"])
            if not check["id"].startswith(section["id"] + "."):
                problems.append(f"-j: check {check['id']} in section {section['id']}")
            lines += check["lines"]
    body = report_lines(text[at:summary - 1])
    if lines != body:
        diff = difflib.unified_diff([line + "\n" for line in body],
                                    [line + "\n" for line in lines], "text report", "-j lines")
        problems.append("-j: the lines differ from the text report's:\n" + "".join(diff))
    if len(set(ids)) != len(ids):
        problems.append(f"-j: a check id given twice: {ids}")

    counts = dict.fromkeys(SUMMARY_LABELS.values(), 0)
    fixable = 0
    for line in text[summary + 3:]:
        for label, name in SUMMARY_LABELS.items():
            prefix = f"  Problems specific to {label}"
            if line.startswith(prefix):
                counts[name] = int(line[len(prefix):])
        if line.startswith(HINT[0]) and line.endswith(HINT[1]):
            fixable = int(line[len(HINT[0]):-len(HINT[1])])
    expected = dict(counts, fixable=fixable, exitStatus=text_status)
    if document["summary"] != expected:
        problems.append(f"-j: summary {document['summary']}, text {expected}")
    # Each problem counts once, in its check's category; each fixable one in the hint.
    checks = [check for section in document["sections"] for check in section["checks"]]
    failed = dict.fromkeys(SUMMARY_LABELS.values(), 0)
    for check in checks:
        if check["outcome"] in ("problem", "repair-failed") and check["category"]:
            failed[CATEGORIES[check["category"]]] += 1
        if check["fixable"] and check["outcome"] != "problem":
            problems.append(f"-j: {check['id']} fixable, but {check['outcome']}")
    if failed != counts:
        problems.append(f"-j: problems by category in the checks {failed}, summary {counts}")
    for check in checks:
        entry = CATALOG.get(check["id"])
        if entry is None:
            problems.append(f"-j: {check['id']} is not in docs/checks.json")
        elif entry["category"] != check["category"]:
            problems.append(f"-j: {check['id']} counts in {check['category']}, in "
                            f"docs/checks.json in {entry['category']}")
        elif check["fixable"] and not entry["fixable"]:
            problems.append(f"-j: {check['id']} fixable, not so in docs/checks.json")
    if sum(check["fixable"] for check in checks) != fixable:
        problems.append(f"-j: fixable checks do not add up to the hint's {fixable}")

    if "DEBUG OUTPUT" in text[summary:]:
        dump = text[text.index("DEBUG OUTPUT", summary) + 1:]
        if dump and dump[-1].startswith("Press Enter to continue..."):
            dump.pop()
        if document.get("debug") != report_lines(dump):
            problems.append("-j: debug differs from the text report's debug dump")
    elif "debug" in document:
        problems.append("-j: debug without -d")
    return problems


def replay(program, bundle, scenario, work):
    """Runs the Linux build `program` on a copy of `bundle` with the scenario's arguments
    and input: its standard output and exit status."""
    copied = work / "replayed"
    shutil.rmtree(copied, ignore_errors=True)
    shutil.copytree(bundle, copied, symlinks=True)
    env = {b"PREREQ_BUNDLE": bytes(copied)}
    result = subprocess.run([str(program)] + scenario.args, input=scenario.stdin, env=env,
                            capture_output=True, cwd=work, timeout=60)
    return result.stdout, result.returncode


def as_under_wine(lines, replacements):
    """`lines` with each group of `replacements`, wherever it occurs, as Wine prints it."""
    for removed, added in replacements:
        result, i = [], 0
        while i < len(lines):
            if lines[i:i + len(removed)] == removed:
                result += added
                i += len(removed)
            else:
                result.append(lines[i])
                i += 1
        lines = result
    return lines


def comparable_document(out, replacements):
    """The -j document in `out` as indented lines, without its start time and carriage
    returns, each text that a one-line group of `replacements` names as Wine prints it; or
    the bytes, when they are no JSON."""
    try:
        document = json.loads(out.decode("utf-8"))
    except ValueError:
        return out.decode("latin-1").splitlines(keepends=True)
    texts = {removed[0].lstrip(" "): added[0].lstrip(" ")
             for removed, added in replacements if len(removed) == len(added) == 1}

    def fact_as_under_wine(value, lines):
        # A fact that a replaced line of its check shows is replaced within it the same way.
        for line in lines:
            at = line.find(value)
            if line in texts and at >= 0:
                before, after = line[:at], line[at + len(value):]
                wine_line = texts[line]
                if wine_line.startswith(before) and wine_line.endswith(after):
                    return wine_line[len(before):len(wine_line) - len(after)]
        return value

    def replaced(value):
        if isinstance(value, dict):
            if isinstance(value.get("facts"), dict) and isinstance(value.get("lines"), list):
                value = dict(value, facts={
                    name: fact_as_under_wine(fact, value["lines"]) if isinstance(fact, str)
                    else fact for name, fact in value["facts"].items()})
            return {name: replaced(item) for name, item in value.items() if name != "started"}
        if isinstance(value, list):
            return [replaced(item) for item in value]
        if isinstance(value, str):
            value = value.replace("\r", "")
            return texts.get(value, value)
        return value
    return json.dumps(replaced(document), indent=1, ensure_ascii=False).splitlines(keepends=True)


def bundle_problems(scenario, options, wine, out, status, json_out):
    """How the bundle of the scenario's workstation falls short; empty when it does not.
    prereq-collect must write it into the folder it is given, saying so in one line, and
    change nothing of the workstation; where the checker cannot start (a malformed export),
    it must refuse in one line and write nothing. The replay of the bundle on Linux, with the
    scenario's arguments, must print what the checker printed on the workstation (`out`,
    `status`, `json_out`), but under Wine the lines that the scenario lists as Wine's own."""
    problems = []
    replacements = wine_replacements(scenario.folder, options.program) if wine else []
    with tempfile.TemporaryDirectory(prefix="prereq-bundle-") as tmp:
        work = Path(tmp)
        drives = prepare_drives(scenario, work)
        bundle = work / "bundle"
        collecting = copy.copy(scenario)
        collecting.args = [windows_path(bundle) if wine else str(bundle)]
        collecting.stdin = b""
        if wine:
            said, code = wine.run_in_session(collecting, work, drives, options.collector)
            errors = wine.stderr.replace(b"\r", b"")
        else:
            stderr = []
            said, code = run_native(options.collector.resolve(), collecting, work, drives,
                                    stderr=stderr)
            errors = stderr[0]
        problems += ["prereq-collect: " + problem
                     for problem in tree_differences(scenario.drives, drives,
                                                               scenario.byte_names)]
        if code == 255 and (scenario.expected_status == 255 or
                            option_flags(scenario.args)["showHelp"]):
            if said or errors.count(b"\n") != 1 or bundle.exists():
                problems.append("prereq-collect refused the workstation, but not in one line "
                                f"on standard error alone, or left {bundle.name}: {said!r}, "
                                f"{errors!r}")
            return problems
        expected_line = f"prereq-collect: the bundle is in {collecting.args[0]}\n".encode()
        if code != 0 or said != expected_line or errors:
            return problems + [f"prereq-collect: status {code}, standard output {said!r}, "
                               f"standard error {errors!r}"]
        replayed, replayed_status = replay(options.replay, bundle, scenario, work)
        if wine:
            # Line ends aside: the Windows build's lines lost their carriage returns above.
            replayed = "\n".join(as_under_wine(
                replayed.replace(b"\r", b"").decode("latin-1").split("\n"),
                replacements)).encode("latin-1")
        if (replayed, replayed_status) != (out, status):
            diff = difflib.unified_diff(
                out.decode("latin-1").splitlines(keepends=True),
                replayed.decode("latin-1").splitlines(keepends=True), "the workstation",
                "the replay")
            problems.append(f"the replay of the bundle: status {replayed_status}, the "
                            f"workstation's {status}; standard output:\n" + "".join(diff))
        json_scenario = copy.copy(scenario)
        json_scenario.args = scenario.args + ["-j"]
        replayed_json, _ = replay(options.replay, bundle, json_scenario, work)
        document = comparable_document(json_out, [])
        replayed_document = comparable_document(replayed_json, replacements)
        if replayed_document != document:
            diff = difflib.unified_diff(document, replayed_document, "the workstation",
                                        "the replay")
            problems.append("the replay of the bundle with -j tells another run:\n" +
                            "".join(diff))
    return problems


def shard(text):
    """K/N as (K, N), with 1 <= K <= N."""
    number, _, count = text.partition("/")
    try:
        number, count = int(number), int(count)
    except ValueError:
        number = count = 0
    if not 1 <= number <= count:
        raise argparse.ArgumentTypeError(f"{text} is not K/N with 1 <= K <= N")
    return number, count


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--program", required=True, type=Path)
    parser.add_argument("--accept", action="store_true",
                        help="record the output and status of each run as expected")
    parser.add_argument("--wine", metavar="WINE",
                        help="run the Windows build under this Wine")
    parser.add_argument("--wine-template", metavar="FOLDER", type=Path,
                        help="copy the Wine prefix from this folder (wine_runner.py)")
    parser.add_argument("--collector", metavar="PROGRAM", type=Path,
                        help="also collect each workstation with this prereq-collect and "
                             "replay its bundle")
    parser.add_argument("--replay", metavar="PROGRAM", type=Path,
                        help="the Linux build that replays the bundles (default: --program)")
    parser.add_argument("--shard", metavar="K/N", type=shard,
                        help="run every Nth scenario from the Kth on")
    parser.add_argument("scenarios", type=Path, nargs="+",
                        help="scenario folders, or folders that hold them")
    options = parser.parse_args()
    if options.wine and options.accept:
        parser.error("--accept records what the Linux build does; it cannot take --wine")
    if options.collector and options.wine and not options.replay:
        parser.error("--collector with --wine needs the Linux build as --replay")
    options.replay = (options.replay or options.program).resolve()

    folders = []
    for path in options.scenarios:
        if options.accept or (path / "expected.out").exists():
            folders.append(path)
        else:
            folders += sorted(p for p in path.iterdir() if (p / "expected.out").exists())

    if options.shard:
        number, count = options.shard
        folders = folders[number - 1::count]
    if not folders:
        print("no scenarios found")
        return 1
    failed = skipped = 0
    wine = (WinePrefix(options.wine, options.program, options.wine_template)
            if options.wine else None)
    validator = jsonschema.Draft202012Validator(json.loads(SCHEMA.read_text()))
    with wine or contextlib.nullcontext():
        if wine and is_32_bit(options.program):
            # Wine's 32-bit half is an install of its own: without it, say so once.
            reason = wine.cannot_start()
            if reason and os.environ.get("PREREQ_REQUIRE_WINE") == "1":
                print(f"PREREQ_REQUIRE_WINE=1, but {reason}")
                return 1
            if reason:
                print(f"skipped: {reason}")
                return 0
        for folder in folders:
            scenario = Scenario(folder)
            if wine and scenario.wine_skip is not None:
                skipped += 1
                print(f"skip {scenario.name} under Wine: {scenario.wine_skip}")
                continue
            failed += run_scenario(scenario, options, wine, validator)
    ran = len(folders) - skipped
    print(f"{ran - failed} of {ran} scenarios passed" +
          (f", {skipped} not run under Wine (reasons above)" if skipped else ""))
    if failed and not options.accept and not options.wine:
        print("A scenario whose output a change alters on purpose is recorded again, after its "
              "diff above is read, with:\n"
              f"  python3 tests/run_scenarios.py --program {options.program} --accept "
              "tests/scenarios/NAME ...")
    return 1 if failed else 0


def run_once(scenario, options, wine, through_files=False):
    """Runs `scenario` on a fresh copy of its drive tree (the Linux build with the workstation
    read from files when `through_files`); returns standard output, exit status and how the
    drive tree afterwards differs from the expected one."""
    with tempfile.TemporaryDirectory(prefix="prereq-scenario-") as tmp:
        work = Path(tmp)
        drives = prepare_drives(scenario, work)
        if wine:
            out, status = wine.run_in_session(scenario, work, drives)
        else:
            out, status = run_native(options.program.resolve(), scenario, work, drives,
                                     through_files)
        return out, status, tree_differences(scenario.expected_drives, drives,
                                                         scenario.byte_names)


def run_scenario(scenario, options, wine, validator):
    """Runs one scenario, and again with -j, and reports it; 1 when it failed."""
    folder = scenario.folder
    expected_out = scenario.expected_out
    json_scenario = copy.copy(scenario)
    json_scenario.args = scenario.args + ["-j"]
    try:
        if wine:
            expected_out = expected_under_wine(folder, expected_out.replace(b"\r", b""),
                                               options.program)
        # Under Wine both runs share one registry import: the checker only reads the
        # registry.
        with wine.session(scenario) if wine else contextlib.nullcontext():
            out, status, tree = run_once(scenario, options, wine)
            errors = wine.stderr if wine else b""
            json_out, json_status, json_tree = run_once(json_scenario, options, wine)
            bundle = (bundle_problems(scenario, options, wine, out, status, json_out)
                      if options.collector else [])
    except WineError as error:
        problems = [str(error)]
    else:
        if options.accept:
            # Written below only when the run passes everything else with them.
            expected_out, scenario.expected_status = out, status
        problems = check(scenario, expected_out, out, status, tree)
        if problems and wine:
            # Wine says there why a program did not start or stopped.
            problems.append("standard error under Wine:\n" + errors.decode("latin-1").rstrip())
        problems += json_problems(json_scenario.args, out, status, json_out, json_status,
                                  validator)
        problems += ["-j: " + problem for problem in json_tree]
        if not wine:
            how = ("PREREQ_BUNDLE" if exports_of(scenario) == [scenario.registry]
                   else "PREREQ_ENVIRONMENT")
            problems += [f"through {how}: {problem}"
                         for problem in check(scenario, expected_out,
                                              *run_once(scenario, options, wine, True))]
        problems += bundle
    if problems:
        print(f"FAIL {scenario.name}" + (": nothing recorded" if options.accept else ""))
        for problem in problems:
            print("  " + problem.replace("\n", "\n  "))
        return 1
    if options.accept:
        (folder / "expected.out").write_bytes(out)
        (folder / "expected.status").write_text(f"{status}\n")
    print(f"ok   {scenario.name}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
