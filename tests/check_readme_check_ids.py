#!/usr/bin/env python3
"""The README's table of check ids must hold every check id that the sources define, in the
catalog (src/checks/catalog.cpp, whose docs/checks.json the test checks-json compares), and no
other: the ids are what programs reading the JSON report match on, and each needs its remedy.
The check code names them only through the catalog (test call-sites)."""
import json
import re
import sys
from pathlib import Path

SECTIONS = ("base-product", "packages", "jdk", "netharbor", "ide", "gateway", "environment")
ID = re.compile(r"(?:%s)(?:\.[a-z0-9-]+)+" % "|".join(SECTIONS))


# Where the ids are defined.
CATALOG = "catalog.cpp"


def main(readme, sources, catalog):
    text = Path(readme).read_text(encoding="utf-8")
    start = text.index("| check id |")
    table = text[start:text.index("\n\n", start)]
    listed = {m for m in re.findall(r"`([^`]+)`", table) if ID.fullmatch(m)}
    recorded = {m.group(1) for path in sorted(Path(sources).rglob("*.cpp"))
                if path.name == CATALOG
                for m in re.finditer(r'"([^"\\\n]*)"', path.read_text(encoding="utf-8"))
                if ID.fullmatch(m.group(1))}
    problems = [f"defined by the program, not in the README: {i}"
                for i in sorted(recorded - listed)]
    problems += [f"in the README, not defined by the program: {i}"
                 for i in sorted(listed - recorded)]
    described = [check["id"] for check in json.loads(Path(catalog).read_text())["checks"]]
    problems += [f"defined by the program, not in {catalog}: {i}"
                 for i in sorted(recorded - set(described))]
    problems += [f"in {catalog}, not defined by the program: {i}"
                 for i in sorted(set(described) - recorded)]
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
