#!/usr/bin/env python3
"""The JUnit view (-x) against the JSON view (-j) of the same run, on every scenario and the
sample workstation: the document is valid against tests/junit.xsd (lxml), and two readers of
JUnit files, Python's xml.etree and junitparser, find in it a testsuite per section and a
testcase per check id of docs/checks.json, in report order: failed where the JSON report has a
problem or a failed repair, with its lines and remedy; skipped where the JSON report has no
such check; passed otherwise. Both runs end with the same exit status.

    check_junit.py PROGRAM
"""
import json
import re
import sys
import tempfile
import xml.etree.ElementTree as ElementTree
from pathlib import Path

import junitparser
from lxml import etree

from run_scenarios import Scenario, prepare_drives, run_native

ROOT = Path(__file__).resolve().parent.parent
SCENARIOS = ROOT / "tests" / "scenarios"
SAMPLE = ROOT / "examples" / "workstation"
CATALOG = json.loads((ROOT / "docs" / "checks.json").read_text(encoding="utf-8"))
SCHEMA = etree.XMLSchema(etree.parse(str(ROOT / "tests" / "junit.xsd")))
FAILED = ("problem", "repair-failed")
# What XML 1.0 cannot hold, which the document gives as U+FFFD.
NOT_XML = re.compile("[\x00-\x08\x0b\x0c\x0e-\x1f\ufffe\uffff]")


def as_xml(text):
    return NOT_XML.sub("\ufffd", text)


def run(program, scenario, view):
    with tempfile.TemporaryDirectory(prefix="prereq-junit-") as scratch:
        work = Path(scratch)
        scenario.args = [arg for arg in scenario.args if arg[1:2].lower() not in ("j", "x")]
        scenario.args.append(view)
        return run_native(program, scenario, work, prepare_drives(scenario, work))


def problems_of(program, folder):
    scenario = Scenario(folder)
    if any(arg[1:2].lower() in ("h", "?") for arg in scenario.args):
        return []  # help, for a person, whatever else is asked
    json_out, json_status = run(program, scenario, "-j")
    scenario = Scenario(folder)
    xml_out, xml_status = run(program, scenario, "-x")
    found = []
    if xml_status != json_status:
        found.append(f"exit status {xml_status}, with -j {json_status}")
    if json_status == 255:  # the checker could not start: one line on standard error
        return found + ([f"a document of {len(xml_out)} bytes"] if xml_out or json_out else [])
    try:
        document = etree.fromstring(xml_out)
    except etree.XMLSyntaxError as error:
        return found + [f"not XML: {error}"]
    if not SCHEMA.validate(document):
        found += [f"invalid: {error.message} (line {error.line})" for error in SCHEMA.error_log]
    report = json.loads(json_out)
    root = ElementTree.fromstring(xml_out)
    suites = root.findall("testsuite")
    if [suite.get("name") for suite in suites] != [s["id"] for s in report["sections"]]:
        found.append("the testsuites are not the report's sections")
    totals = {"tests": 0, "failures": 0, "skipped": 0}
    for suite, section in zip(suites, report["sections"]):
        checks = {}
        for check in section["checks"]:
            checks.setdefault(check["id"], []).append(check)
        ids = [check["id"] for check in CATALOG["checks"] if check["section"] == section["id"]]
        cases = suite.findall("testcase")
        if [case.get("name") for case in cases] != ids:
            found.append(f"{section['id']}: the testcases are not its check ids in order")
        if set(checks) - set(ids):
            found.append(f"{section['id']}: checks of the JSON report missing: "
                         f"{sorted(set(checks) - set(ids))}")
        counts = {"tests": len(cases), "failures": 0, "skipped": 0}
        for case in cases:
            found += case_problems(case, section["id"], checks.get(case.get("name"), []))
            counts["failures"] += case.find("failure") is not None
            counts["skipped"] += case.find("skipped") is not None
        for name, count in counts.items():
            totals[name] += count
            if suite.get(name) != str(count):
                found.append(f"{section['id']}: {name}={suite.get(name)}, counted {count}")
        if suite.get("errors") != "0":
            found.append(f"{section['id']}: errors={suite.get('errors')}")
    for name, count in totals.items():
        if root.get(name) != str(count):
            found.append(f"testsuites {name}={root.get(name)}, counted {count}")
    return found + junitparser_problems(xml_out, report)


def case_problems(case, section, checks):
    name = case.get("name")
    if case.get("classname") != section:
        return [f"{name}: classname {case.get('classname')!r}"]
    failure, skipped = case.find("failure"), case.find("skipped")
    if not checks:
        return [] if skipped is not None else [f"{name}: not in the JSON report, yet not skipped"]
    failing = [check for check in checks if check["outcome"] in FAILED]
    lines = [as_xml(line) for check in checks for line in check["lines"]]
    if not failing:
        if failure is not None or skipped is not None:
            return [f"{name}: {checks[0]['outcome']} in the JSON report, not passed here"]
        out = case.find("system-out")
        shown = out.text.split("\n")[:-1] if out is not None else []
        return [] if shown == lines else [f"{name}: system-out {shown}, lines {lines}"]
    if failure is None:
        return [f"{name}: {failing[0]['outcome']} in the JSON report, yet no failure"]
    found = []
    if failure.get("type") != failing[0]["outcome"]:
        found.append(f"{name}: failure type {failure.get('type')}")
    if failure.get("message") != (lines[0] if lines else name):
        found.append(f"{name}: message {failure.get('message')!r}")
    if failure.text.startswith("Remedy: "):
        words, remedy = [], failure.text[len("Remedy: "):]
    else:
        text, _, remedy = failure.text.partition("\n\nRemedy: ")
        words = text.split("\n")
    if words != lines:
        found.append(f"{name}: failure lines {words}, lines {lines}")
    given = failing[0]["remedy"]
    expected = as_xml(given["text"]) + "\n"
    if given["command"] is not None:
        expected += "Command: " + as_xml(given["command"]) + "\n"
    if given["lines"]:
        expected += "Lines of the client configuration file:\n" + "".join(
            as_xml(line) + "\n" for line in given["lines"])
    if remedy != expected:
        found.append(f"{name}: remedy {remedy!r}, in the JSON report {expected!r}")
    return found


def junitparser_problems(xml_out, report):
    """What junitparser, a reader of JUnit files, makes of the document."""
    outcomes = {check["id"]: check["outcome"] for section in report["sections"]
                for check in section["checks"] if check["outcome"] in FAILED}
    found = []
    with tempfile.NamedTemporaryFile(suffix=".xml") as file:
        file.write(xml_out)
        file.flush()
        document = junitparser.JUnitXml.fromfile(file.name)
    for suite in document:
        results = {case.name: case.result for case in suite}
        failed = {name for name, result in results.items()
                  if any(isinstance(each, junitparser.Failure) for each in result)}
        skipped = {name for name, result in results.items()
                   if any(isinstance(each, junitparser.Skipped) for each in result)}
        expected = {name for name in results if name in outcomes}
        if failed != expected:
            found.append(f"junitparser: {suite.name} failed {sorted(failed)}, "
                         f"expected {sorted(expected)}")
        if (suite.tests, suite.failures, suite.skipped) != (len(results), len(failed),
                                                            len(skipped)):
            found.append(f"junitparser: {suite.name} counts {suite.tests}, {suite.failures}, "
                         f"{suite.skipped}")
    return found


def main():
    program = Path(sys.argv[1]).resolve()
    folders = sorted(path for path in SCENARIOS.iterdir() if path.is_dir()) + [SAMPLE]
    failed = 0
    for folder in folders:
        found = problems_of(program, folder)
        for problem in found:
            print(f"{folder.name}: {problem}")
        failed += bool(found)
    print(f"{len(folders) - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
