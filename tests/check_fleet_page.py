#!/usr/bin/env python3
"""The fleet report's page as headless Chromium renders it.

    check_fleet_page.py CHROMIUM RUN SCREENSHOT

RUN is a run with a fleet report (fleet.csv, fleet.html, and changes.csv when it was compared
with an earlier run): the fleet test's, or the fleet report test's hand-made one, whose hosts
hold markup. Checks the rendered page (--dump-dom) against fleet.csv: the headline numbers and
each host's row, and against changes.csv its table of changes; that no markup from a host
became an element and no script ran; and that the page's Content-Security-Policy alone stops a
script put into it (and that the same page without it does run one, so the check can see a
script run). Saves a screenshot as SCREENSHOT in a window tall enough for the whole page, and
checks that its bottom and right edges are bare page: no scroll bar, so nothing is cut off.
Also checks that the hosts that need action are listed first, that each host is on the page of
its state and each host with one of the most common problems on the page of that check, that
each of those problems shows its remedy from docs/checks.json, to which each host's problem
links, and that every link of the page leads somewhere. Prints "skipped: ..." when there is no
run.
"""
import csv
import html.parser
import json
import re
import struct
import subprocess
import sys
import tempfile
import zlib
from collections import Counter
from pathlib import Path

WIDTH = 1280
CHECKS = Path(__file__).resolve().parent.parent / "docs" / "checks.json"
EDGE = 8  # pixels along the bottom and right edges that must be bare page
# What a script would leave in the page if one ran.
PAYLOAD = "<svg/onload=document.body.dataset.pwned=1>"


def fail(message):
    sys.exit(f"FAIL: {message}")


class Page(html.parser.HTMLParser):
    """The headline (label: number), the rows of each table, as text cells, by the table's
    class, and the elements and attributes that only a host's markup or a script could add, the rows that
    have an id, and the targets of the links."""

    def __init__(self):
        super().__init__()
        self.headline, self.tables, self.classes = {}, [], []
        self.anchors, self.links = {}, []
        self.label = self.text = None
        self.row = None
        self.foreign, self.policy, self.ran = [], None, False
        self.charts = 0

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        # The page's own drawings are the trend's SVG (class chart or spark); any other
        # svg element came from a host.
        if tag in ("script", "img", "iframe", "object", "embed", "foreignobject", "use") or (
                tag == "svg" and attrs.get("class") not in ("chart", "spark")) or any(
                name.startswith(("on", "data-")) or name.endswith("href") and tag != "a"
                for name in attrs):
            self.foreign.append(f"<{tag} {' '.join(attrs)}>")
        if tag == "body":
            self.ran = "data-pwned" in attrs
        self.charts += tag == "svg" and attrs.get("class") == "chart"
        if tag == "meta" and attrs.get("http-equiv") == "Content-Security-Policy":
            self.policy = attrs.get("content")
        if self.text is not None and tag in ("div", "pre", "details", "summary"):
            self.text += " "  # a block's words are apart from those before it
        if tag == "table":
            self.tables.append([])
            self.classes.append(attrs.get("class"))
        elif tag == "tr":
            self.row = []
            if "id" in attrs:
                self.anchors[attrs["id"]] = self.row
        if "id" in attrs and tag != "tr":
            self.anchors.setdefault(attrs["id"], tag)
        elif tag == "a" and "href" in attrs:
            self.links.append(attrs["href"])
        elif tag in ("td", "th", "dt", "dd"):
            self.text = ""

    def handle_endtag(self, tag):
        if tag in ("td", "th") and self.row is not None and self.text is not None:
            self.row.append(" ".join(self.text.split()))
        elif tag == "tr" and self.tables:
            self.tables[-1].append(self.row)
            self.row = None
        elif tag == "dt":
            self.label = self.text.strip()
        elif tag == "dd":
            # the number, then how it changed since the previous run, if that was given
            self.headline[self.label] = re.match(r"\d*", self.text.strip()).group()
        if tag in ("td", "th", "dt", "dd"):
            self.text = None

    def handle_data(self, data):
        if self.text is not None:
            self.text += data


def chromium(program, *arguments):
    # A profile of its own: Chromium hands a page to a browser already running on the same
    # profile, another test's, say.
    with tempfile.TemporaryDirectory(prefix="prereq-chromium-") as profile:
        return subprocess.run([program, "--headless", "--no-sandbox", "--disable-gpu",
                               f"--user-data-dir={profile}", *arguments],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)


def png_rows(path):
    """Width and rows (bytes, RGB or RGBA, and the pixel size) of an 8-bit PNG as Chromium
    writes it."""
    data, position, chunks = path.read_bytes(), 8, b""
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        fail(f"{path} is not a PNG")
    while position < len(data):
        length, kind = struct.unpack(">I4s", data[position:position + 8])
        body = data[position + 8:position + 8 + length]
        position += 12 + length
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", body[:10])
        elif kind == b"IDAT":
            chunks += body
    if depth != 8 or colour not in (2, 6):
        fail(f"{path}: a PNG of depth {depth}, colour type {colour}")
    size = 3 if colour == 2 else 4
    raw, stride = zlib.decompress(chunks), width * size
    previous, rows = bytes(stride), []
    for y in range(height):
        start = y * (stride + 1)
        kind, line = raw[start], bytearray(raw[start + 1:start + 1 + stride])
        if kind == 2:
            line = bytearray((a + b) & 255 for a, b in zip(line, previous))
        elif kind:
            for x in range(stride):
                left = line[x - size] if x >= size else 0
                up, corner = previous[x], previous[x - size] if x >= size else 0
                if kind == 1:
                    line[x] = (line[x] + left) & 255
                elif kind == 3:
                    line[x] = (line[x] + (left + up) // 2) & 255
                else:
                    guess = left + up - corner
                    near = min((abs(guess - left), 0, left), (abs(guess - up), 1, up),
                               (abs(guess - corner), 2, corner))
                    line[x] = (line[x] + near[2]) & 255
        rows.append(bytes(line))
        previous = line
    return width, rows, size


def bare(line, size):
    """Whether a run of pixels is all page background (white)."""
    return all(line[x:x + 3] == b"\xff\xff\xff" for x in range(0, len(line), size))


def text_cell(cell):
    """A fleet.csv or changes.csv cell as the page shows it: without the quote that keeps a
    spreadsheet from taking it for a formula."""
    return cell[1:] if cell[:1] == "'" and cell[1:2] in tuple("=+-@\t\r\n") else cell


def rendered(program, page_file):
    done = chromium(program, "--dump-dom", page_file.resolve().as_uri())
    if done.returncode != 0 or b"</html>" not in done.stdout:
        fail(f"chromium --dump-dom: status {done.returncode}\n{done.stderr.decode()}")
    page = Page()
    page.feed(done.stdout.decode("utf-8"))
    return page


def table_of(page, css):
    """The rows of the page's table of class `css`."""
    if css not in page.classes:
        fail(f"the page has no table {css}")
    return page.tables[page.classes.index(css)]


def parsed(page_file):
    """A page beside the report's own, as its markup gives it (fleet-page-access renders each
    in Chromium)."""
    page = Page()
    page.feed(page_file.read_text(encoding="utf-8"))
    return page


def check_lists(page, run, hosts):
    """The hosts that need action, first: every host not ready or not reached, and every host
    that changed, each as the list of every host shows it. Each host again on the page of its
    state, and each host with one of the most common problems on the page of that check, as
    many as that problem's row counts."""
    changed = set()
    if (run / "changes.csv").exists():
        with open(run / "changes.csv", newline="", encoding="utf-8") as changes:
            changed = {text_cell(row[0]) for row in list(csv.reader(changes))[1:]}
    action = {cells[0]: cells for cells in table_of(page, "action")[1:]}
    needed = {name for name, cells in hosts.items() if cells[1] != "ready" or name in changed}
    if set(action) != needed or any(action[name] != hosts[name] for name in action):
        fail(f"the hosts that need action are {sorted(action)}, expected {sorted(needed)}")
    pages = {}
    for state, name in (("ready", "fleet-ready.html"), ("not ready", "fleet-not-ready.html"),
                        ("not reached", "fleet-not-reached.html")):
        mine = {host for host, cells in hosts.items() if state == (
            cells[1] if cells[1] in ("ready", "not reached") else "not ready")}
        if not mine:
            if (run / name).exists():
                fail(f"{name}: a page of no host")
            continue
        listed = parsed(run / name)
        pages[name] = {cells[0]: cells for cells in table_of(listed, "hosts")[1:]}
        if pages[name] != {host: hosts[host] for host in mine}:
            fail(f"{name} lists {sorted(pages[name])}, expected {sorted(mine)}")
    for cells in table_of(page, "common")[1:]:
        name = f"fleet-check-{cells[1]}.html"
        listed = {row[0]: row for row in table_of(parsed(run / name), "hosts")[1:]}
        if str(len(listed)) != cells[0] or any(
                cells[1] not in row[9].split() or row != hosts[host] for host, row in listed.items()):
            fail(f"{name} lists {sorted(listed)}, not the {cells[0]} hosts with {cells[1]}")


def check_policy(program, page_file, scratch):
    """A script put into the page does not run; put into the page without its policy, it does."""
    source = page_file.read_text(encoding="utf-8")
    meta = re.search(r'<meta http-equiv="Content-Security-Policy"[^>]*>\n', source)
    if not meta:
        fail("the page has no Content-Security-Policy")
    for name, text, runs in (("with-policy", source, False),
                             ("without-policy", source.replace(meta.group(), ""), True)):
        variant = scratch.with_name(f"{scratch.stem}-{name}.html")
        variant.write_text(text.replace("<body>", "<body>" + PAYLOAD, 1), encoding="utf-8")
        ran = rendered(program, variant).ran
        variant.unlink()
        if ran != runs:
            fail(f"a script put into the page {name}: {'ran' if ran else 'did not run'}")


def check_changes(page, run):
    if not (run / "changes.csv").exists():
        if "changes" in page.classes:
            fail("the page shows changes, and there is no changes.csv")
        return
    with open(run / "changes.csv", newline="", encoding="utf-8") as table:
        rows = [[text_cell(cell) for cell in row] for row in csv.reader(table)][1:]
    # A problem that does not count toward the host's being ready is marked as such.
    shown = [[cell.replace(" (not counted)", "") for cell in cells]
             for cells in page.tables[page.classes.index("changes")][1:]] if (
        "changes" in page.classes) else []
    if shown != rows:
        fail(f"the page shows the changes {shown}, changes.csv {rows}")


def main():
    program, run, screenshot = sys.argv[1], Path(sys.argv[2]), Path(sys.argv[3])
    page_file = run / "fleet.html"
    if not page_file.exists():
        print(f"skipped: no fleet report in {run} (the fleet test was skipped or failed)")
        return
    with open(run / "fleet.csv", newline="", encoding="utf-8") as table:
        rows = [{key: text_cell(cell) for key, cell in row.items()}
                for row in csv.DictReader(table)]

    page = rendered(program, page_file)
    if page.foreign or not page.policy or "script-src" in page.policy or (
            "default-src 'none'" not in page.policy):
        fail(f"elements from a host or a script: {page.foreign}; policy {page.policy!r}")
    hosts = {cells[0]: cells for cells in page.tables[page.classes.index("hosts")][1:]}
    # With the fleet's history, the page also lists the hosts that this run did not check,
    # each by its newest result from an earlier run.
    checked = {row["host"] for row in rows}
    earlier = {name: cells for name, cells in hosts.items() if name not in checked}
    for name, cells in earlier.items():
        if len(cells) < 11 or not cells[10].startswith("not checked since "):
            fail(f"{name}: on the page, not in fleet.csv, and not \"not checked since\": {cells}")
    state = Counter(["not reached" if row["reached"] == "no" else
                     "ready" if row["ready"] == "yes" else "not ready" for row in rows] +
                    [cells[1] if cells[1] in ("ready", "not reached") else "not ready"
                     for cells in earlier.values()])
    expected = {"hosts": str(len(rows) + len(earlier)), "ready": str(state["ready"]),
                "not ready": str(state["not ready"]), "not reached": str(state["not reached"])}
    if page.headline != expected:
        fail(f"headline {page.headline}, expected {expected}")

    for row in rows:
        cells = hosts.get(row["host"])
        counts = [row[column] for column in ("qix_runtime", "qix_development",
                                             "lum_communication", "sov_communication",
                                             "appc_communication", "fixable", "exit_status")]
        if cells is None or cells[2:9] != counts:
            fail(f"{row['host']}: the page shows {cells}, fleet.csv {counts}")
        words = (("not reached",) if row["reached"] == "no" else ("ready",) if row["ready"] == "yes"
                 else ("not ready",) if row["qix_runtime"] else ("run failed", "inconsistent"))
        if cells[1] not in words or row["reason"] not in cells[9] or (
                len(cells) > 10 and cells[10] != "in this run"):
            fail(f"{row['host']}: the page shows {cells[1]!r}, {cells[9]!r}, {cells[10:]}")
    if len(hosts) != len(rows) + len(earlier):
        fail(f"the page lists {len(hosts)} hosts, fleet.csv {len(rows)}")
    check_changes(page, run)
    check_policy(program, page_file, screenshot)

    check_lists(page, run, hosts)

    # Each problem's remedy, once, in the row of the remedies that a host's problem links to,
    # for each of the most common problems.
    catalog = {check["id"]: check for check in json.loads(CHECKS.read_text())["checks"]}
    common, remedies = (table_of(page, css) for css in ("common", "remedies"))
    if common[0][-1] != "remedy" or remedies[0] != ["check", "remedy"] or \
            [cells[1] for cells in common[1:]] != [cells[0] for cells in remedies[1:]]:
        fail(f"the most common problems {common[:1]} and their remedies {remedies[:1]} differ")
    for cells in remedies[1:]:
        check = catalog.get(cells[0])
        if check is None:
            if "no remedy known for this check" not in cells[-1]:
                fail(f"{cells[0]}: not a check of the checker, yet the page gives {cells[-1]!r}")
            continue
        if " ".join(check["remedy"].replace("`", "").split()) not in cells[-1] or \
                " ".join((check["command"] or "").split()) not in cells[-1]:
            fail(f"{cells[0]}: the page gives the remedy {cells[-1]!r}")
    for link in page.links:
        target = page.anchors.get(link.removeprefix("#"))
        if link.startswith("#p") and target not in remedies:
            fail(f"a host's problem links to {link}, no row of the remedies")
        elif link.startswith("#") and target is None:
            fail(f"the page links to {link}, which it does not have")
        elif not link.startswith("#") and not (run / link).is_file():
            fail(f"the page links to {link}, which is not beside it")
    if not any(link.startswith("#p") for link in page.links):
        fail("no host's problem links to its remedy")

    # Room for every table row on two lines, a remedy at about 40 characters a line, and the
    # headings.
    height = 400 + 50 * sum(len(table) for table in page.tables) + sum(
        22 * (len(cells[-1]) // 40) for cells in remedies[1:]) + 320 * page.charts
    screenshot.unlink(missing_ok=True)
    done = chromium(program, f"--screenshot={screenshot.resolve()}",
                    f"--window-size={WIDTH},{height}", page_file.resolve().as_uri())
    if done.returncode != 0 or not screenshot.exists():
        fail(f"chromium --screenshot: status {done.returncode}\n{done.stderr.decode()}")
    width, lines, size = png_rows(screenshot)
    if width != WIDTH or not all(bare(line, size) for line in lines[-EDGE:]) or not all(
            bare(line[-EDGE * size:], size) for line in lines):
        fail(f"{screenshot}: the page does not fit {width}x{height}, or a scroll bar shows")
    print(f"fleet page ok: {len(rows)} hosts; screenshot {screenshot}")


if __name__ == "__main__":
    main()
