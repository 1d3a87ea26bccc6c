#!/usr/bin/env python3
"""docs/checks.json must be what the catalog in the sources gives (the output of
prereq-checks-json), and docs/remedies.md and windows/remedies.txt (the remedies in the
README.txt of the Windows zips) what that file gives.

    check_checks_json.py PROGRAM DOCS_CHECKS_JSON DOCS_REMEDIES_MD WINDOWS_REMEDIES_TXT [--write]

--write makes all three so; read the change before committing it.
"""
import argparse
import difflib
import json
import re
import subprocess
import sys
import textwrap
from pathlib import Path

HEADING = "# Problems and remedies\n"
WIDTH = 96
CATEGORY_NAMES = {"qix-runtime": "QIX Runtime", "qix-development": "QIX Development",
                  "lum-communication": "LUM communication",
                  "sov-communication": "SOV communication",
                  "appc-communication": "APPC communication", None: "counts nowhere"}

FOR_WHOM = """\
For the administrator whose report shows a problem: what to do about it on the workstation.
This page is made from the check catalog (edit `src/checks/catalog.cpp`, then regenerate it,
as [development.md](development.md#adding-a-check-the-checklist) says); the fleet page's
remedies are the same words.
"""

INTRO = """\
Here you can:

- find a problem of the report by its section, below, or by its check id (the `-j` report's
  `id`: search this page for it);
- learn [what the names in angle brackets stand for](#placeholders), and
  [how to change a variable](#changing-a-variable);
- see [when the JSON report gives no command](#when-the-json-report-gives-no-command).

For every check id of the report, by section: where its problem counts, whether `-f` repairs
it, why the adapter needs it, and what an administrator does about it on Windows. The same
table is `docs/checks.json`, which the fleet page reads; the program `prereq-checks-json`,
which the build makes, writes it from the checker's sources (`src/checks/catalog.cpp`).

### Placeholders

A name in angle brackets in a path is a folder that the checker read from the registry
(`HKEY_LOCAL_MACHINE`, in the 32-bit view: on 64-bit Windows below `SOFTWARE\\WOW6432Node`),
which `reg query "KEY" /v VALUE /reg:32` shows; `<CurrentVersion>` in a key is the value
`CurrentVersion` of the key above it. The report itself names the path it looked for.

| placeholder | key | value |
|---|---|---|
"""

OUTRO = """
### Changing a variable

The checker sees the variables as its own process does: after changing one, open a new
console before checking again. A variable is changed as an entry of its own in Environment
Variables, which `rundll32 sysdm.cpl,EditEnvironmentVariables` opens; run from a console
opened as administrator, it changes the system variables too. Windows joins a user's PATH to
the system's, but a user's own CLASSPATH, LIB or INCLUDE takes the system's place.

No remedy rebuilds a variable with `setx /M NAME "%NAME%;..."`: there `%NAME%` is the value
that the console sees, the user's own entries included and each `%SystemRoot%` in it expanded,
`setx` cuts it at 1024 characters, and an entry with a quote and an `&` in it ends the quoted
text and has the console run the rest as a command.

A folder typed into a command goes between its quotes as it is: blanks, parentheses, `&` and
a trailing backslash do no harm. A name with `%` in it cannot be typed into a console command,
which expands `%NAME%`: use the dialog or the Registry Editor for it.

### When the JSON report gives no command

The report as JSON (`-j`) gives a problem's command with the folders and the version that the
run read in place of the names in angle brackets, and no command (null, the remedy's words
saying why) where one of them would not stand in it as it is. A value stands in a command when
it holds no double quote, no `%`, no control character (U+0000 to U+001F, U+007F to U+009F) and
no invisible character that formats text or breaks its line (U+061C, U+200B to U+200F, U+2028
to U+202E, U+2060 to U+206F, U+FEFF), each character as the workstation's code page gives it.

A folder stands in a command, besides, only when it is a full path on one of the
workstation's drives, a letter, a colon and a backslash first (`C:\\`), with no wildcard
(`*`, `?`) and no part that names a device (`CON`, `PRN`, `AUX`, `NUL`, `COM1` to `COM9`,
`LPT1` to `LPT9`, `CONIN$`, `CONOUT$`, with or without anything after a dot, a colon or
blanks).

A relative path leads wherever the console stands, and a network path
(`\\\\server\\share`), a pipe or a device (`\\\\.\\pipe\\name`, `\\\\?\\GLOBALROOT\\...`,
`\\\\.\\PhysicalDrive0`) would connect a console run as administrator to what it names, with
the administrator's rights and credentials. The checker itself looks nothing up on a network
path or in a device's namespace: a file there is reported as not found.
"""


def wrap(text, first):
    """`text` as lines of the page's width, the first beginning with `first`, the others
    indented to stand in its list item."""
    return textwrap.fill(text, WIDTH, initial_indent=first, subsequent_indent="  ",
                         break_long_words=False, break_on_hyphens=False) + "\n"


def paragraphs(text, most=100):
    """`text` cut at the ends of its sentences into paragraphs of at most about `most` words,
    so that a long remedy reads in steps; a sentence ends at a full stop before a capital
    letter, outside code and parentheses."""
    sentences, start, depth, code = [], 0, 0, False
    for at, char in enumerate(text):
        if char == "`":
            code = not code
        elif not code and char in "()":
            depth += 1 if char == "(" else -1
        elif (not code and depth == 0 and char == "." and text[at + 1:at + 2] == " "
              and text[at + 2:at + 3].isupper()):
            sentences.append(text[start:at + 1])
            start = at + 2
    sentences.append(text[start:])
    count = -(-len(text.split()) // most)
    share = len(text.split()) / count
    out = [""]
    for sentence in sentences:
        if out[-1] and len(out[-1].split()) + len(sentence.split()) > share * 1.2 and (
                len(out) < count):
            out.append("")
        out[-1] = f"{out[-1]} {sentence}".strip()
    return out


def groups_of(catalog, section):
    """The checks of `section`, those that differ only in their command (the IDE's feature
    files) together: (category, fixable, why, remedy, lines) and the checks."""
    groups = []
    for check in catalog["checks"]:
        if check["section"] != section["id"]:
            continue
        key = (check["category"], check["fixable"], check["why"], check["remedy"],
               tuple(check["configLines"]))
        if groups and groups[-1][0] == key:
            groups[-1][1].append(check)
        else:
            groups.append((key, [check]))
    return groups


def render(catalog):
    """docs/remedies.md, from the catalog."""
    out = [HEADING, "\n", FOR_WHOM, "\n", INTRO]
    for placeholder in catalog["placeholders"]:
        out.append(f"| `{placeholder['name']}` | `{placeholder['key']}` | "
                   f"`{placeholder['value']}` |\n")
    out.append(OUTRO)
    for section in catalog["sections"]:
        out.append(f"\n## {section['name']}\n")
        for (category, fixable, why, remedy, lines), group in groups_of(catalog, section):
            ids = ", ".join(f"`{check['id']}`" for check in group)
            out.append("\n")
            if remedy is None:
                out.append(wrap(f"{ids} (a note). {why}", "- "))
                continue
            repair = f"; `-f` repairs {'each' if len(group) > 1 else 'it'}" if fixable else ""
            out.append(wrap(f"{ids} ({CATEGORY_NAMES[category]}{repair}). {why}", "- "))
            for number, words in enumerate(paragraphs(remedy)):
                out.append("\n" + wrap(f"*Remedy:* {words}" if number == 0 else words, "  "))
            commands = [check["command"] for check in group if check["command"]]
            for block in (commands, lines):
                if block:
                    out.append("\n" + "".join(f"      {line}\n" for line in block))
    return "".join(out)


TEXT_WIDTH = 78
TEXT_INTRO = """\
Problems and remedies
---------------------

For every problem the report can show, by section and by its check id (the id
that prereq.exe -j writes): where it counts, whether -f repairs it, why the
adapter needs it, and what to do about it.
"""


def plain(text):
    """Markdown's marks taken out, for a text file read in a console."""
    return re.sub(r"\*([^*]+)\*", r"\1", text.replace("`", ""))


def text_wrap(text, indent):
    return textwrap.fill(plain(text), TEXT_WIDTH, initial_indent=indent,
                         subsequent_indent=indent, break_long_words=False,
                         break_on_hyphens=False) + "\n"


def render_text(catalog):
    """windows/remedies.txt, from the catalog: the page's words as plain text."""
    out = [TEXT_INTRO]
    # The placeholders' paragraph of the page's introduction, and the closing one.
    angle = next(part for part in INTRO.split("\n\n") if part.startswith("A name in angle"))
    out.append("\n" + text_wrap(angle, ""))
    out.append("\n" + "".join(f"  {placeholder['name']}\n      the value {placeholder['value']} of "
                              f"{placeholder['key']}\n"
                              for placeholder in catalog["placeholders"]))
    for paragraph in OUTRO.strip().split("\n\n"):
        if not paragraph.startswith("#"):
            out.append("\n" + text_wrap(paragraph, ""))
    for section in catalog["sections"]:
        out.append(f"\n\n{section['name']}\n{'.' * len(section['name'])}\n")
        for (category, fixable, why, remedy, lines), group in groups_of(catalog, section):
            ids = "".join(f"\n{check['id']}" for check in group)
            if remedy is None:
                out.append(f"{ids} (a note)\n" + text_wrap(why, "  "))
                continue
            repair = f"; -f repairs {'each' if len(group) > 1 else 'it'}" if fixable else ""
            out.append(f"{ids} ({CATEGORY_NAMES[category]}{repair})\n")
            out.append(text_wrap(why, "  "))
            out.append(text_wrap("Remedy: " + remedy, "  "))
            commands = [check["command"] for check in group if check["command"]]
            for block in (commands, lines):
                if block:
                    out.append("\n" + "".join(f"      {line}\n" for line in block))
    return "".join(out)


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("program", type=Path)
    parser.add_argument("checks_json", type=Path)
    parser.add_argument("remedies", type=Path)
    parser.add_argument("remedies_text", type=Path)
    parser.add_argument("--write", action="store_true")
    options = parser.parse_args()

    if not options.program.is_file():
        print(f"{options.program} is not there: build it first (cmake --build BUILD-FOLDER), "
              "then run this again")
        return 1
    made = subprocess.run([str(options.program)], capture_output=True, check=True).stdout
    catalog = json.loads(made)
    page = render(catalog)
    text = render_text(catalog)
    if options.write:
        options.checks_json.write_bytes(made)
        options.remedies.write_text(page, encoding="utf-8")
        options.remedies_text.write_text(text, encoding="ascii")
        return 0

    problems = []
    if options.checks_json.read_bytes() != made:
        diff = difflib.unified_diff(
            options.checks_json.read_text(encoding="utf-8").splitlines(keepends=True),
            made.decode().splitlines(keepends=True), str(options.checks_json), "the sources")
        problems.append("docs/checks.json is not what the sources give:\n" + "".join(diff))
    written = options.remedies.read_text(encoding="utf-8") if options.remedies.exists() else ""
    if written != page:
        diff = difflib.unified_diff(written.splitlines(keepends=True),
                                    page.splitlines(keepends=True), str(options.remedies),
                                    "docs/checks.json")
        problems.append(f"{options.remedies} is not what docs/checks.json gives:\n" +
                        "".join(diff))
    written = (options.remedies_text.read_text(encoding="ascii")
               if options.remedies_text.exists() else "")
    if written != text:
        diff = difflib.unified_diff(written.splitlines(keepends=True),
                                    text.splitlines(keepends=True), str(options.remedies_text),
                                    "docs/checks.json")
        problems.append(f"{options.remedies_text} is not what docs/checks.json gives:\n" +
                        "".join(diff))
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
              f"{options.remedies} {options.remedies_text} --write")
        return 1
    print(f"docs/checks.json, {options.remedies.name} and {options.remedies_text.name} hold the "
          f"{len(ids)} check ids of the sources")
    return 0


if __name__ == "__main__":
    sys.exit(main())
