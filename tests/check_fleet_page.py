#!/usr/bin/env python3
"""The fleet report's page as headless Chromium renders it.

    check_fleet_page.py CHROMIUM RUN SCREENSHOT

RUN is the fleet test's run (fleet.csv, fleet.html). Checks the rendered page (--dump-dom)
against fleet.csv: the headline numbers and each host's row. Saves a screenshot as SCREENSHOT
in a window tall enough for the whole page, and checks that its bottom and right edges are
bare page: no scroll bar, so nothing is cut off. Prints "skipped: ..." when there is no run.
"""
import csv
import html.parser
import struct
import subprocess
import sys
import tempfile
import zlib
from collections import Counter
from pathlib import Path

WIDTH = 1280
EDGE = 8  # pixels along the bottom and right edges that must be bare page


def fail(message):
    sys.exit(f"FAIL: {message}")


class Page(html.parser.HTMLParser):
    """The headline (label: number) and the rows of each table, as text cells."""

    def __init__(self):
        super().__init__()
        self.headline, self.tables = {}, []
        self.label = self.text = None
        self.row = None

    def handle_starttag(self, tag, attrs):
        if tag == "table":
            self.tables.append([])
        elif tag == "tr":
            self.row = []
        elif tag in ("td", "th", "dt", "dd"):
            self.text = ""

    def handle_endtag(self, tag):
        if tag in ("td", "th") and self.row is not None:
            self.row.append(" ".join(self.text.split()))
        elif tag == "tr" and self.tables:
            self.tables[-1].append(self.row)
            self.row = None
        elif tag == "dt":
            self.label = self.text.strip()
        elif tag == "dd":
            self.headline[self.label] = self.text.strip()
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


def main():
    program, run, screenshot = sys.argv[1], Path(sys.argv[2]), Path(sys.argv[3])
    page_file = run / "fleet.html"
    if not page_file.exists():
        print(f"skipped: no fleet report in {run} (the fleet test was skipped or failed)")
        return
    with open(run / "fleet.csv", newline="", encoding="utf-8") as table:
        rows = list(csv.DictReader(table))

    done = chromium(program, "--dump-dom", page_file.resolve().as_uri())
    if done.returncode != 0 or b"</html>" not in done.stdout:
        fail(f"chromium --dump-dom: status {done.returncode}\n{done.stderr.decode()}")
    page = Page()
    page.feed(done.stdout.decode("utf-8"))

    state = Counter("not reached" if row["reached"] == "no" else
                    "ready" if row["ready"] == "yes" else "not ready" for row in rows)
    expected = {"hosts": str(len(rows)), "ready": str(state["ready"]),
                "not ready": str(state["not ready"]), "not reached": str(state["not reached"])}
    if page.headline != expected:
        fail(f"headline {page.headline}, expected {expected}")

    hosts = {cells[0]: cells for cells in page.tables[-1][1:]}
    for row in rows:
        cells = hosts.get(row["host"])
        counts = [row[column] for column in ("qix_runtime", "qix_development",
                                             "lum_communication", "sov_communication",
                                             "appc_communication", "fixable", "exit_status")]
        if cells is None or cells[2:9] != counts:
            fail(f"{row['host']}: the page shows {cells}, fleet.csv {counts}")
        words = ("not reached" if row["reached"] == "no" else "ready" if row["ready"] == "yes"
                 else "not ready" if row["qix_runtime"] else "run failed")
        if cells[1] != words or row["reason"] not in cells[9]:
            fail(f"{row['host']}: the page shows {cells[1]!r}, {cells[9]!r}")
    if len(hosts) != len(rows):
        fail(f"the page lists {len(hosts)} hosts, fleet.csv {len(rows)}")

    # Room for every table row on two lines, and the headings.
    height = 400 + 50 * sum(len(table) for table in page.tables)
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
