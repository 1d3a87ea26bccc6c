#!/usr/bin/env python3
"""The list of what the checker reads (docs/support.md) must be the program's: every registry key that
the sources open and every IDE feature file they name, and nothing else."""
import re
import sys
from pathlib import Path


def literals(source):
    """The C++ string literals of `source`, unescaped (only \\\\ and \\" occur in these)."""
    return [m.group(1).replace('\\\\', '\\').replace('\\"', '"')
            for m in re.finditer(r'"((?:[^"\\\n]|\\.)*)"', source)]


def main(document, sources):
    text = Path(document).read_text(encoding="utf-8")
    start = text.index("## What the checker reads")
    end = text.find("\n## ", start + 1)
    section = text[start:end if end >= 0 else len(text)]
    name = Path(document).name
    listed_keys = set(re.findall(r"^\| `((?:SOFTWARE|SYSTEM)\\[^`]*)` \|", section, re.M))
    listed_files = set(re.findall(r"`([\w-]+\\(?:default\.ini|projects\.dat))`", section))

    code = [lit for path in sorted(Path(sources).rglob("*.cpp"))
            for lit in literals(path.read_text(encoding="utf-8"))]
    keys = {lit for lit in code if re.match(r"(SOFTWARE|SYSTEM)\\", lit)}
    files = {lit for lit in code if re.fullmatch(r"[\w-]+\\(default\.ini|projects\.dat)", lit)}

    problems = []
    problems += [f"opened by the program, not in {name}: {k}" for k in sorted(keys - listed_keys)]
    # A key composed from one the program names and a value read (\<CurrentVersion>...).
    for key in sorted(listed_keys - keys):
        base = key.split("\\<", 1)[0]
        if "\\<" not in key or base not in keys:
            problems.append(f"in {name}, not opened by the program: {key}")
    problems += [f"feature file not in {name}: {f}" for f in sorted(files - listed_files)]
    problems += [f"feature file the program does not name: {f}"
                 for f in sorted(listed_files - files)]
    if len(files) != 10:
        problems.append(f"the program names {len(files)} feature files, not ten")
    for problem in problems:
        print(problem)
    if not problems:
        print(f"{name} lists {len(listed_keys)} keys and {len(files)} feature files")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
