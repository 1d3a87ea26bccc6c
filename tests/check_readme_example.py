#!/usr/bin/env python3
"""Fails when the sample report in README.md differs from the sample workstation's report."""
import sys
from pathlib import Path

readme, expected = Path(sys.argv[1]).read_text(), Path(sys.argv[2]).read_text()
section = readme.split("## Sample report", 1)[1]
block = section.split("```\n", 2)[1]
if block != expected:
    print(f"the sample report in {sys.argv[1]} differs from {sys.argv[2]}: copy it over")
    sys.exit(1)
