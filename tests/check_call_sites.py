#!/usr/bin/env python3
"""The check code names each check through the definitions (src/checks/check-id.h and the
catalog, src/checks/catalog.cpp), never by its id as a string: no source but the catalog holds
a string that reads as a check id, and every CheckId is reported somewhere, by name or through
the catalog's table of feature files."""
import re
import sys
from pathlib import Path

SECTIONS = ("base-product", "packages", "jdk", "netharbor", "ide", "gateway", "environment")
ID = re.compile(r"(?:%s)(?:\.[a-z0-9-]+)+" % "|".join(SECTIONS))
LITERAL = re.compile(r'"((?:[^"\\\n]|\\.)*)"')
CATALOG = Path("checks/catalog.cpp")
NAMES = Path("checks/check-id.h")


def main(sources):
    sources = Path(sources)
    files = sorted(p for p in sources.rglob("*") if p.suffix in (".cpp", ".h"))
    problems = []
    used = set()
    for path in files:
        relative = path.relative_to(sources)
        text = path.read_text(encoding="utf-8")
        if relative == CATALOG:
            table = text[text.index("featureFiles = {"):]
            table = table[:table.index("};")]
            if any("featureFiles" in p.read_text(encoding="utf-8") for p in files
                   if p.relative_to(sources) not in (CATALOG, NAMES)):
                used |= set(re.findall(r"CheckId::(\w+)", table))
            continue
        if relative == NAMES:
            continue
        used |= set(re.findall(r"CheckId::(\w+)", text))
        for number, line in enumerate(text.splitlines(), 1):
            for literal in LITERAL.findall(line):
                if ID.fullmatch(literal):
                    problems.append(f"{relative}:{number}: the check id \"{literal}\" as a string;"
                                    " name it by its CheckId")
    names = (sources / NAMES).read_text(encoding="utf-8")
    body = names[names.index("enum class CheckId"):]
    declared = re.findall(r"^\s+(\w+),", body[:body.index("};")], re.MULTILINE)
    if not declared:
        problems.append(f"no CheckId found in {NAMES}")
    problems += [f"CheckId::{name} is reported nowhere" for name in declared if name not in used]
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
