#!/usr/bin/env python3
"""ansible-lint as a fleet operator runs it: plain, at the project's root.

    check_fleet_lint.py ANSIBLE_LINT

The project's .ansible-lint holds the profile (production) and leaves out all but the fleet's
role and playbook, so that the scenario fixtures and build folders are never linted. It must
pass, saying so with the production profile.
Offline: requirements.yml names ansible.windows, which Debian's ansible already includes.
"""
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent


def main():
    done = subprocess.run([sys.argv[1], "--nocolor"], cwd=ROOT, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True, errors="replace")
    last = done.stdout.strip().splitlines()[-1] if done.stdout.strip() else ""
    if done.returncode != 0 or "Passed with production profile" not in last:
        sys.exit(f"FAIL: ansible-lint at the project's root:\n{done.stdout}")
    print(last)


if __name__ == "__main__":
    main()
