#!/usr/bin/env python3
"""docs/checks.json must be what the catalog in the sources gives (the output of
prereq-checks-json), and the README's section "Problems and remedies" what that file gives.

    check_checks_json.py PROGRAM DOCS_CHECKS_JSON README [--write]

--write makes both so; read the change before committing it.
"""
import argparse
import difflib
import json
import subprocess
import sys
import textwrap
from pathlib import Path

HEADING = "## Problems and remedies\n"
WIDTH = 96
CATEGORY_NAMES = {"qix-runtime": "QIX Runtime", "qix-development": "QIX Development",
                  "lum-communication": "LUM communication",
                  "sov-communication": "SOV communication",
                  "appc-communication": "APPC communication", None: "counts nowhere"}

INTRO = """\
For every check id of the report, by section: where its problem counts, whether `-f` repairs
it, why the adapter needs it, and what an administrator does about it on Windows. The same
table is `docs/checks.json`, which the fleet page reads; the program `prereq-checks-json`,
which the build makes, writes it from the checker's sources (`src/checks/catalog.cpp`), and
the test `checks-json` keeps the file and this section equal to them. The test `remedies`
applies each remedy that changes a file, a registry value or a variable to a scenario that
shows the problem, and checks that the problem is then gone. The test `remedies-wine` runs
each command in Wine's `cmd`, with awkward folders filled in (blanks, parentheses, `&` and a
trailing backslash) on a registry with long variables of both kinds, and checks with `reg`
that it changed exactly what it says and nothing else.

A name in angle brackets in a path is a folder that the checker read from the registry
(`HKEY_LOCAL_MACHINE`, in the 32-bit view: on 64-bit Windows below `SOFTWARE\\WOW6432Node`),
which `reg query "KEY" /v VALUE /reg:32` shows; `<CurrentVersion>` in a key is the value
`CurrentVersion` of the key above it. The report itself names the path it looked for.

| placeholder | key | value |
|---|---|---|
"""

OUTRO = """
The checker sees the variables as its own process does: after changing one, open a new
console before checking again. A variable is changed as an entry of its own in Environment
Variables, which `rundll32 sysdm.cpl,EditEnvironmentVariables` opens; run from a console
opened as administrator, it changes the system variables too. Windows joins a user's PATH to
the system's, but a user's own CLASSPATH, LIB or INCLUDE takes the system's place. No remedy
rebuilds a variable with `setx /M NAME "%NAME%;..."`: there `%NAME%` is the value that the
console sees, the user's own entries included and each `%SystemRoot%` in it expanded, `setx`
cuts it at 1024 characters, and an entry with a quote and an `&` in it ends the quoted text
and has the console run the rest as a command.

A folder typed into a command goes between its quotes as it is: blanks, parentheses, `&` and
a trailing backslash do no harm. A name with `%` in it cannot be typed into a console command,
which expands `%NAME%`: use the dialog or the Registry Editor for it.
"""


def wrap(text, first):
    """`text` as lines of the README's width, the first beginning with `first`, the others
    indented to stand in its list item."""
    return textwrap.fill(text, WIDTH, initial_indent=first, subsequent_indent="  ",
                         break_long_words=False, break_on_hyphens=False) + "\n"


def render(catalog):
    """The README's section, from the catalog."""
    out = [HEADING, "\n", INTRO]
    for placeholder in catalog["placeholders"]:
        out.append(f"| `{placeholder['name']}` | `{placeholder['key']}` | "
                   f"`{placeholder['value']}` |\n")
    out.append(OUTRO)
    for section in catalog["sections"]:
        out.append(f"\n### {section['name']}\n")
        checks = [check for check in catalog["checks"] if check["section"] == section["id"]]
        # Checks that differ only in their command (the IDE's feature files) make one item.
        groups = []
        for check in checks:
            key = (check["category"], check["fixable"], check["why"], check["remedy"],
                   tuple(check["configLines"]))
            if groups and groups[-1][0] == key:
                groups[-1][1].append(check)
            else:
                groups.append((key, [check]))
        for (category, fixable, why, remedy, lines), group in groups:
            ids = ", ".join(f"`{check['id']}`" for check in group)
            out.append("\n")
            if remedy is None:
                out.append(wrap(f"{ids} (a note). {why}", "- "))
                continue
            repair = f"; `-f` repairs {'each' if len(group) > 1 else 'it'}" if fixable else ""
            out.append(wrap(f"{ids} ({CATEGORY_NAMES[category]}{repair}). {why}", "- "))
            out.append("\n" + wrap(f"*Remedy:* {remedy}", "  "))
            commands = [check["command"] for check in group if check["command"]]
            for block in (commands, lines):
                if block:
                    out.append("\n" + "".join(f"      {line}\n" for line in block))
    return "".join(out)


def section_of(readme):
    start = readme.index(HEADING)
    end = readme.index("\n## ", start) + 1
    return start, end


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("program", type=Path)
    parser.add_argument("checks_json", type=Path)
    parser.add_argument("readme", type=Path)
    parser.add_argument("--write", action="store_true")
    options = parser.parse_args()

    made = subprocess.run([str(options.program)], capture_output=True, check=True).stdout
    catalog = json.loads(made)
    readme = options.readme.read_text(encoding="utf-8")
    start, end = section_of(readme)
    section = render(catalog) + "\n"
    if options.write:
        options.checks_json.write_bytes(made)
        options.readme.write_text(readme[:start] + section + readme[end:], encoding="utf-8")
        return 0

    problems = []
    if options.checks_json.read_bytes() != made:
        diff = difflib.unified_diff(
            options.checks_json.read_text(encoding="utf-8").splitlines(keepends=True),
            made.decode().splitlines(keepends=True), str(options.checks_json), "the sources")
        problems.append("docs/checks.json is not what the sources give:\n" + "".join(diff))
    if readme[start:end] != section:
        diff = difflib.unified_diff(readme[start:end].splitlines(keepends=True),
                                    section.splitlines(keepends=True), "README.md",
                                    "docs/checks.json")
        problems.append("the README's remedies are not docs/checks.json's:\n" + "".join(diff))
    ids = [check["id"] for check in catalog["checks"]]
    sections = [section["id"] for section in catalog["sections"]]
    problems += [f"{check['id']} stands in no section of the catalog"
                 for check in catalog["checks"] if check["section"] not in sections]
    if len(set(ids)) != len(ids):
        problems.append("a check id stands twice in the catalog")
    for problem in problems:
        print(problem)
    if problems:
        print(f"To make them so: {Path(__file__).name} {options.program} {options.checks_json} "
              f"{options.readme} --write")
        return 1
    print(f"docs/checks.json and the README hold the {len(ids)} check ids of the sources")
    return 0


if __name__ == "__main__":
    sys.exit(main())
