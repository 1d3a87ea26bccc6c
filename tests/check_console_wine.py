#!/usr/bin/env python3
"""Runs prereq.exe under Wine on a gateway installed in C:\\Tollanéü, once with standard output
in a console and once redirected to a file.

A console shows bytes in its own code page (437 here, as on many Windows consoles), where
the report's Windows-1252 é and ü are Θ and ⁿ: in a console the report must be written in
UTF-16, which Wine's console passes to its terminal (a pseudo-terminal here) in UTF-8. In a
file the bytes must stay the Windows-1252 ones that scripts rely on.

usage: check_console_wine.py --wine WINE [--wine-template FOLDER] PROGRAM
"""

import argparse
import os
import pty
import re
import select
import subprocess
import sys
import time

from wine_runner import WineError, WinePrefix, windows_path

REGISTRY = ("REGEDIT4\r\n\r\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Veltrane\\Tollan Transaction Gateway]\r\n"
            "\"Version\"=\"4.0\"\r\n"
            "\"Installation Directory\"=\"C:\\\\Tollan\u00e9\u00fc\"\r\n").encode("cp1252")
LINE = "  Checking configuration file C:\\Tollan\u00e9\u00fc\\bin\\tollancli.ini"


def screen_text(output):
    """The text that terminal output shows: Wine's console moves the cursor over blanks
    (ESC [ n C) and hides and shows it around each write."""
    text = re.sub(r"\x1b\[(\d*)C", lambda move: " " * int(move.group(1) or 1), output)
    return re.sub(r"\x1b\[[0-9;?]*[A-Za-z]", "", text)


def in_terminal(command, env, timeout=120):
    """What `command` writes to a pseudo-terminal that is its standard input and output."""
    master, slave = pty.openpty()
    process = subprocess.Popen(command, stdin=slave, stdout=slave, stderr=slave, env=env,
                               start_new_session=True)
    os.close(slave)
    output = b""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if select.select([master], [], [], 0.5)[0]:
            try:
                data = os.read(master, 65536)
            except OSError:  # the terminal's other end is closed
                break
            if not data:
                break
            output += data
        elif process.poll() is not None:
            break
    else:
        process.kill()
    process.wait()
    os.close(master)
    return output


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--wine", required=True)
    parser.add_argument("--wine-template", help="a prefix that wine_runner.py make-template made")
    parser.add_argument("program")
    options = parser.parse_args()
    problems = []
    try:
        with WinePrefix(options.wine, options.program, options.wine_template) as wine:
            # Wine's 32-bit half is an install of its own, as run_scenarios.py says.
            reason = wine.cannot_start()
            if reason and os.environ.get("PREREQ_REQUIRE_WINE") != "1":
                print(f"skipped: {reason}")
                return 0
            if reason:
                raise WineError(f"PREREQ_REQUIRE_WINE=1, but {reason}")
            export = wine.root / "gateway.reg"
            export.write_bytes(REGISTRY)
            wine._import("console", wine.root / "reg.log",
                         [("gateway.reg", export, "/reg:32")])
            command = [wine.wine, windows_path(wine.program), "-b"]
            shown = screen_text(in_terminal(command, wine.env).decode("utf-8", errors="replace"))
            with open(wine.root / "report.txt", "wb") as report:
                subprocess.run(command, stdin=subprocess.DEVNULL, stdout=report,
                               stderr=subprocess.DEVNULL, env=wine.env, timeout=120)
            written = (wine.root / "report.txt").read_bytes()
    except (WineError, subprocess.SubprocessError) as error:
        print(f"check_console_wine.py: {error}", file=sys.stderr)
        return 1
    if LINE not in shown:
        lines = [line for line in shown.splitlines() if "configuration file" in line]
        problems.append(f"the console does not show {LINE!r}; it shows {lines!r}")
    if (LINE + "\r\n").encode("cp1252") not in written:
        lines = [line for line in written.split(b"\n") if b"configuration file" in line]
        problems.append(f"the file does not hold {LINE!r} in Windows-1252 with CR LF; it "
                        f"holds {lines!r}")
    for problem in problems:
        print(problem)
    if not problems:
        print(f"{os.path.basename(options.program)}: the console shows C:\\Tollan\u00e9\u00fc, "
              "the file holds its Windows-1252 bytes")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
