#!/usr/bin/env python3
"""prereq-collect.exe changes nothing of the workstation it collects: under Wine, in a prefix
holding a scenario (its registry imported and its drives linked, as run_scenarios.py --wine
does), the prefix's registry and the scenario's drive tree are the same after the collector
as before it.

    check_collect_wine.py --wine WINE [--wine-template FOLDER] COLLECTOR SCENARIO

Wine writes its registry to the prefix's system.reg and user.reg when its server stops. Each
key there carries the time it was last written, and Wine itself rewrites a few values at each
start (its display driver's date): the registry is compared as its keys' values, and a value
that differs between two runs of a program that changes nothing (cmd /c exit) does not count.
The scenario runs (run_scenarios.py --collector) compare each scenario's drive tree after the
collector; this test proves the registry once, on the sample workstation.
"""

import argparse
import re
import subprocess
import sys
import tempfile
from pathlib import Path

from run_scenarios import Scenario, prepare_drives, tree_differences
from wine_runner import WineError, WinePrefix, windows_path

HEADER = re.compile(r"^(\[.*\]) \d+$")


def registry(prefix):
    """{(file, key): [its value lines]} of the prefix's registry files, as the server last
    wrote them; without the times they carry."""
    keys = {}
    for name in ("system.reg", "user.reg"):
        lines = keys.setdefault((name, ""), [])
        for line in (prefix / name).read_text(encoding="latin-1").splitlines():
            header = HEADER.match(line)
            if header:
                lines = keys.setdefault((name, header.group(1)), [])
            elif not line.startswith(("#time=", ";;", "WINE REGISTRY", "#arch")):
                lines.append(line)
    return keys


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--wine", required=True)
    parser.add_argument("--wine-template", metavar="FOLDER")
    parser.add_argument("collector", type=Path)
    parser.add_argument("scenario", type=Path)
    options = parser.parse_args()
    scenario = Scenario(options.scenario)
    problems = []
    try:
        with WinePrefix(options.wine, options.collector, options.wine_template) as wine, \
                tempfile.TemporaryDirectory(prefix="prereq-collect-wine-") as tmp:
            work = Path(tmp)
            drives = prepare_drives(scenario, work)
            with wine.session(scenario):
                snapshots = []
                for collect in (False, False, True):
                    # The server starts again on the registry it wrote, the scenario's.
                    wine._stop_server()
                    subprocess.run([wine.wineserver, "-p"], env=wine.env, check=True)
                    # The first program after the server starts must be one whose output
                    # nobody reads (wine_runner.py).
                    wine._quiet([wine.wine, "cmd", "/c", "exit"])
                    if collect:
                        run = Scenario(options.scenario)
                        run.args, run.stdin = [windows_path(work / "bundle")], b""
                        said, status = wine.run_in_session(run, work, drives)
                        if status != 0 or not (work / "bundle" / "about.txt").exists():
                            problems.append(f"prereq-collect.exe: status {status}, {said!r}, "
                                            f"{wine.stderr!r}")
                    wine._stop_server()
                    snapshots.append(registry(wine.prefix))
            noise = {key for key in snapshots[0].keys() | snapshots[1].keys()
                     if snapshots[0].get(key) != snapshots[1].get(key)}
            changed = sorted(key for key in snapshots[1].keys() | snapshots[2].keys()
                             if key not in noise and snapshots[1].get(key) != snapshots[2].get(key))
            problems += [f"the collector changed [{key}] in {name}" for name, key in changed]
            problems += [f"the collector changed the drive tree: {problem}"
                         for problem in tree_differences(scenario.drives, drives,
                                                          scenario.byte_names)]
            quiet = len(noise)
    except WineError as error:
        problems.append(str(error))
    for problem in problems:
        print(problem)
    if not problems:
        print(f"{scenario.name}: the prefix's registry and drive tree are the same after "
              f"prereq-collect.exe ({quiet} keys that Wine rewrites itself left aside)")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
