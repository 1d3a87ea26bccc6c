#!/usr/bin/env python3
"""The sample workstation's -j: each problem carries its remedy, made concrete with the
folders that the run read (no placeholder of one that it read), and the document is valid
against docs/report.schema.json.

    check_sample_remedies.py PROGRAM
"""
import json
import os
import subprocess
import sys
from pathlib import Path

import jsonschema

ROOT = Path(__file__).resolve().parent.parent
PLACEHOLDERS = ["<BASE_DIR>", "<JavaHome>", "<Directory>", "<Installation Directory>"]


def problems(document):
    found = []
    for section in document["sections"]:
        for check in section["checks"]:
            failed = check["outcome"] in ("problem", "repair-failed")
            remedy = check.get("remedy")
            if failed != (remedy is not None):
                found.append(f"{check['id']}: outcome {check['outcome']}, remedy {remedy!r}")
            if not remedy:
                continue
            said = remedy["text"] + "\n" + (remedy["command"] or "")
            for placeholder in PLACEHOLDERS:
                if placeholder in said:
                    found.append(f"{check['id']}: {placeholder} in {said!r}")
            facts = check["facts"]
            # The files a command copies, quoted whole; the path a variable must name.
            for name in ("source", "target"):
                if name in facts and f'"{facts[name]}"' not in (remedy["command"] or ""):
                    found.append(f"{check['id']}: the {name} {facts[name]} not in the command")
            if "variable" in facts and "path" in facts and f"`{facts['path']}`" not in said:
                found.append(f"{check['id']}: the path {facts['path']} not in the remedy")
    return found


def main():
    program = Path(sys.argv[1]).resolve()
    run = subprocess.run([str(ROOT / "examples" / "run-workstation"), "-b", "-j"],
                         env=dict(os.environ, PREREQ_PROGRAM=str(program)),
                         capture_output=True, check=False)
    document = json.loads(run.stdout)
    schema = json.loads((ROOT / "docs" / "report.schema.json").read_text())
    jsonschema.Draft202012Validator(schema).validate(document)
    found = problems(document)
    remedies = sum("remedy" in check for section in document["sections"]
                   for check in section["checks"])
    counted = sum(value for name, value in document["summary"].items()
                  if name not in ("fixable", "exitStatus"))
    if remedies != counted:
        found.append(f"{remedies} remedies for {counted} problems")
    for problem in found:
        print(problem)
    sys.exit(1 if found else 0)


if __name__ == "__main__":
    main()
