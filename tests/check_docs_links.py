#!/usr/bin/env python3
"""Every relative link of the project's documents must lead somewhere: to a file or folder of
the repository, and, with a #anchor into a Markdown file, to one of its headings (as GitHub
makes their anchors).

    check_docs_links.py ROOT

The documents are README.md, SECURITY.md, bench/README.md and docs/*.md below ROOT.
"""
import re
import sys
from pathlib import Path

LINK = re.compile(r"\[[^\]]*\]\(([^)\s]+)\)")
FENCE = re.compile(r"^```.*?^```[ \t]*$", re.M | re.S)
CODE = re.compile(r"`[^`\n]*`")


def prose(text):
    """`text` without its code: fenced blocks, indented blocks and code spans."""
    text = FENCE.sub("", text)
    text = "\n".join(line for line in text.split("\n") if not line.startswith("    "))
    return CODE.sub("", text)


def anchors(text):
    """The anchors GitHub gives the headings of `text`: lower case, punctuation dropped, each
    blank a hyphen, and -1, -2 after a repeated one."""
    found, seen = set(), {}
    for heading in re.findall(r"^#{1,6}[ \t]+(.+?)[ \t]*#*[ \t]*$", FENCE.sub("", text), re.M):
        slug = re.sub(r"[^\w\- ]", "", heading.lower()).replace(" ", "-")
        count = seen.get(slug, 0)
        seen[slug] = count + 1
        found.add(slug if count == 0 else f"{slug}-{count}")
    return found


def problems_of(document, root):
    problems = []
    for target in LINK.findall(prose(document.read_text(encoding="utf-8"))):
        if re.match(r"[a-z][a-z0-9+.-]*:", target):  # https:, mailto:: not ours to check
            continue
        path, _, anchor = target.partition("#")
        resolved = (document.parent / path).resolve() if path else document.resolve()
        where = f"{document.relative_to(root)}: {target}"
        if not resolved.exists():
            problems.append(f"{where}: no such file")
        elif root.resolve() not in resolved.parents and resolved != root.resolve():
            problems.append(f"{where}: outside the repository")
        elif anchor and resolved.suffix == ".md" and anchor not in anchors(
                resolved.read_text(encoding="utf-8")):
            problems.append(f"{where}: no heading with that anchor")
    return problems


def main(root):
    root = Path(root)
    documents = [root / "README.md", root / "SECURITY.md", root / "bench" / "README.md"]
    documents += sorted((root / "docs").glob("*.md"))
    problems = [p for document in documents for p in problems_of(document, root)]
    for problem in problems:
        print(problem)
    if not problems:
        print(f"every relative link of {len(documents)} documents resolves")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
