#!/usr/bin/env python3
"""ansible-lint, with its default profile, on fleet/.

    check_fleet_lint.py ANSIBLE_LINT

Lints a copy of fleet/ in a temporary folder outside the git project: ansible-lint lists the
git project it runs in and stops on file names that are not UTF-8, which the scenario
fixtures have.
Offline: requirements.yml names ansible.windows, which Debian's ansible already includes.
"""
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent


def main():
    with tempfile.TemporaryDirectory(prefix="prereq-fleet-lint-") as scratch:
        copy = Path(scratch) / "fleet"
        shutil.copytree(ROOT / "fleet", copy, ignore=shutil.ignore_patterns("__pycache__"))
        done = subprocess.run([sys.argv[1], "--offline", "--nocolor"], cwd=copy,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if done.returncode != 0:
        sys.exit(f"FAIL: ansible-lint on fleet/:\n{done.stdout}")
    print(done.stdout.strip().splitlines()[-1])


if __name__ == "__main__":
    main()
