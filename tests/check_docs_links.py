#!/usr/bin/env python3
"""Every relative link of the project's documents must lead somewhere: to a file or folder of
the repository, and, with a #anchor into a Markdown file, to one of its headings (as GitHub
makes their anchors). And the documents a reader skims, README.md, SECURITY.md and docs/*.md,
hold no block of prose (a paragraph, a list item or a table cell) of more than 120 words.

    check_docs_links.py ROOT
    check_docs_links.py --fixture FILE

The documents are README.md, SECURITY.md, bench/README.md and docs/*.md below ROOT. With
--fixture, the blocks found too long in FILE must be exactly those whose first line holds
"LONG:", so that the count is seen to catch each kind of block and to pass over code.
"""
import re
import sys
from pathlib import Path

LINK = re.compile(r"\[[^\]]*\]\(([^)\s]+)\)")
FENCE = re.compile(r"^```.*?^```[ \t]*$", re.M | re.S)
CODE = re.compile(r"`[^`\n]*`")
MAX_WORDS = 120
ITEM = re.compile(r"^ *([-*+]|\d+[.)]) +")
DELIMITER_ROW = re.compile(r"\|?[\s:|-]+\|?")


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


def blocks(text):
    """(line, kind, words) of each block of prose in `text`: a paragraph, a list item or a
    table cell. Code blocks (fenced, or indented by four beyond the list they stand in) are
    none; code spans in prose count as the words they hold."""
    found, current = [], None  # current: [line, kind, words] while a block goes on
    fence, code_from, item_from, after_blank = None, None, 0, True

    def close():
        nonlocal current
        if current:
            found.append(tuple(current))
        current = None

    for number, line in enumerate(text.split("\n"), 1):
        stripped = line.strip()
        indent = len(line) - len(line.lstrip(" "))
        if fence:
            fence = None if stripped.startswith(fence) else fence
            continue
        if indent == 0 and after_blank and not ITEM.match(line):
            item_from = 0  # the list ended
        if stripped.startswith(("```", "~~~")):
            close()
            fence = stripped[:3]
            continue
        if not stripped:
            close()
            after_blank = True
            continue
        if code_from is not None and indent >= code_from:
            continue
        code_from = None
        was_blank, after_blank = after_blank, False
        if was_blank and indent >= item_from + 4:
            code_from = item_from + 4
            continue
        item = ITEM.match(line)
        if item:
            close()
            item_from = len(item.group(0))
            current = [number, "list item", len(line[item.end():].split())]
        elif stripped.startswith("|"):
            close()
            if not DELIMITER_ROW.fullmatch(stripped):
                found += [(number, "table cell", len(cell.split()))
                          for cell in re.split(r"(?<!\\)\|", stripped.strip("|"))]
        elif stripped.startswith("#"):
            close()
        elif current and not was_blank:
            current[2] += len(stripped.split())
        else:
            close()
            current = [number, "paragraph", len(stripped.split())]
    close()
    return found


def long_blocks(text):
    return [(line, kind, words) for line, kind, words in blocks(text) if words > MAX_WORDS]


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


def fixture_problems(path):
    """What the count gets wrong in the fixture at `path`."""
    lines = Path(path).read_text(encoding="utf-8").split("\n")
    marked = {number for number, line in enumerate(lines, 1) if "LONG:" in line}
    found = {line: kind for line, kind, _ in long_blocks("\n".join(lines))}
    problems = [f"{path}:{line}: a {kind} found too long, not marked LONG:"
                for line, kind in sorted(found.items()) if line not in marked]
    problems += [f"{path}:{line}: marked LONG:, not found too long"
                 for line in sorted(marked - found.keys())]
    return problems


def main(root, fixture=None):
    if root == "--fixture":
        problems = fixture_problems(fixture)
        print("\n".join(problems) if problems else f"{fixture}: each long block found, no other")
        return 1 if problems else 0
    root = Path(root)
    skimmed = [root / "README.md", root / "SECURITY.md"] + sorted((root / "docs").glob("*.md"))
    documents = skimmed[:2] + [root / "bench" / "README.md"] + skimmed[2:]
    problems = [p for document in documents for p in problems_of(document, root)]
    problems += [f"{document.relative_to(root)}:{line}: a {kind} of {words} words, over "
                 f"{MAX_WORDS}: split it, or move the detail to a table or the reference"
                 for document in skimmed
                 for line, kind, words in long_blocks(document.read_text(encoding="utf-8"))]
    for problem in problems:
        print(problem)
    if not problems:
        print(f"every relative link of {len(documents)} documents resolves, and no block of "
              f"{len(skimmed)} is over {MAX_WORDS} words")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
