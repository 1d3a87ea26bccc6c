#!/usr/bin/env python3
"""Runs the fault walks built for Windows (prereq_walks.exe) under Wine, in a prefix of their
own: they write the registry and the top of drive c, which that prefix alone holds.

usage: run_wine_walks.py --wine WINE [--wine-template FOLDER] PROGRAM [GOOGLETEST ARGUMENTS...]
"""

import argparse
import subprocess
import sys

from wine_runner import WineError, WinePrefix


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--wine", required=True, help="the Wine to run the walks under")
    parser.add_argument("--wine-template", metavar="FOLDER",
                        help="copy the prefix from this folder (wine_runner.py)")
    parser.add_argument("program", help="prereq_walks.exe")
    parser.add_argument("arguments", nargs="*", help="passed on to the walks")
    options = parser.parse_args()
    try:
        with WinePrefix(options.wine, options.program, options.wine_template) as wine:
            env = wine.env
            subprocess.run([wine.wineserver, "-p"], env=env, check=True)
            # The first program after the server starts launches Wine's services, which keep
            # its standard output open: it must be one whose output nobody reads.
            if wine._quiet([wine.wine, "reg", "query", "HKCU"]) != 0:
                raise WineError("Wine's reg cannot run")
            result = subprocess.run([wine.wine, str(wine.program)] + options.arguments,
                                    capture_output=True, env=env, timeout=1500)
    except (WineError, subprocess.SubprocessError) as error:
        print(f"run_wine_walks.py: {error}", file=sys.stderr)
        return 1
    sys.stdout.write(result.stdout.decode("latin-1").replace("\r", ""))
    sys.stderr.write(result.stderr.decode("latin-1").replace("\r", ""))
    return result.returncode


if __name__ == "__main__":
    sys.exit(main())
