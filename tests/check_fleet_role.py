#!/usr/bin/env python3
"""The prereq role's variables: the table of docs/fleet.md, the defaults, and the files they name.

    check_fleet_role.py BUILD [ARCH...]

Checks that docs/fleet.md's table of the role's variables is the one that
fleet/roles/prereq/meta/argument_specs.yml makes, that every default there is the one of
defaults/main.yml, that the choices of a profile's categories and of a waiver's check are the
catalog's, and that every path the defaults name, for each Windows architecture, is
a file that the README's second command builds: BUILD is that build's folder, ARCH the Windows
architectures it builds (those without a cross compiler here are not built).
"""
import json
import sys
from pathlib import Path

import jinja2
import yaml  # Ansible's own dependency

ROOT = Path(__file__).resolve().parent.parent
ROLE = ROOT / "fleet" / "roles" / "prereq"
HEADER = "| variable | type | default | what it does |"


def fail(message):
    sys.exit(f"FAIL: {message}")


def expected_rows(options):
    rows = []
    for name, option in options.items():
        kind = option["type"]
        if "choices" in option:
            kind += ": " + " or ".join(f"`{choice}`" for choice in option["choices"])
        value = option.get("default")
        default = "" if "default" not in option else f"`{value}`" if isinstance(
            value, str) else f"`{json.dumps(value)}`"
        rows.append(f"| `{name}` | {kind} | {default} | {option['description']} |")
    return rows


def documented_rows():
    lines = (ROOT / "docs" / "fleet.md").read_text(encoding="utf-8").splitlines()
    if HEADER not in lines:
        fail(f"docs/fleet.md has no table headed {HEADER}")
    rows = lines[lines.index(HEADER) + 2:]
    return rows[:next((n for n, line in enumerate(rows) if not line.startswith("|")),
                      len(rows))]


def check_table(options):
    expected, found = expected_rows(options), documented_rows()
    if found != expected:
        wrong = [f"  docs:  {got}\n  specs: {want}" for got, want in zip(found, expected)
                 if got != want]
        fail("docs/fleet.md's variables table differs from the argument specs:\n" +
             "\n".join(wrong or [f"  {len(found)} rows, {len(expected)} variables"]))


def check_defaults(options, defaults):
    for name, value in defaults.items():
        if name not in options:
            fail(f"defaults/main.yml sets {name}, which the argument specs do not document")
        if "default" in options[name] and options[name]["default"] != value:
            fail(f"{name}: default {value!r}, the argument specs say {options[name]['default']!r}")


def check_catalog(options):
    """The choices of a profile's categories and of a waiver's check are the catalog's: the
    report schema's categories (by their names in a profile) and docs/checks.json's ids."""
    sys.path.insert(0, str(ROOT / "fleet"))
    import model
    names = [category.name for category in model.read_catalog()[0]]
    if options["prereq_requires"]["choices"] != names:
        fail(f"prereq_requires takes {options['prereq_requires']['choices']}, the categories "
             f"are {names}")
    ids = [check["id"] for check in json.loads((ROOT / "docs" / "checks.json").read_text())[
        "checks"]]
    if options["prereq_waivers"]["options"]["check"]["choices"] != ids:
        fail("the check of prereq_waivers takes other ids than docs/checks.json lists")


def check_paths(options, defaults, build, architectures):
    """Renders each default path as Ansible would on the controller, for each architecture."""
    role_vars = yaml.safe_load((ROLE / "vars" / "main.yml").read_text())
    environment = jinja2.Environment(undefined=jinja2.StrictUndefined)
    checked = []
    for architecture in options["prereq_windows_arch"]["choices"]:
        values = {"role_path": str(ROLE), "prereq_windows_arch": architecture}
        values["prereq_build"] = environment.from_string(role_vars["prereq_build"]).render(values)
        for name in ("prereq_linux_program", "prereq_windows_zip"):
            path = Path(environment.from_string(defaults[name]).render(values)).resolve()
            if not path.is_relative_to(ROOT / "build"):
                fail(f"{name} defaults to {path}, outside the build")
            relative = path.relative_to(ROOT / "build")
            if name == "prereq_windows_zip" and architecture not in architectures:
                print(f"{relative}: the {architecture} Windows build is not made here")
                continue
            if not (build / relative).is_file():
                fail(f"{name} defaults to build/{relative}, which the build does not make")
            checked.append(f"build/{relative}")
    print("default paths made by the build:", ", ".join(sorted(set(checked))))


def main():
    build, architectures = Path(sys.argv[1]), sys.argv[2:]
    # The variables of main, then the one documented apart because Ansible's check of main's
    # variables would render it as a template.
    specs = yaml.safe_load((ROLE / "meta" / "argument_specs.yml").read_text())["argument_specs"]
    options = dict(specs["main"]["options"], **specs["environment"]["options"])
    defaults = yaml.safe_load((ROLE / "defaults" / "main.yml").read_text())
    check_table(options)
    check_defaults(options, defaults)
    check_catalog(options)
    check_paths(options, defaults, build, architectures)
    print(f"fleet role ok: {len(options)} variables")


if __name__ == "__main__":
    main()
