#!/usr/bin/env python3
"""The categories and outcomes the fleet report takes from the checker's schema
(fleet/model.py): the schema's own, in the summary's order, and a schema that does not say
them refused with one line, never half read.

    check_fleet_model.py
"""
import copy
import json
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "fleet"))
import model  # noqa: E402

SCHEMA = json.loads(model.SCHEMA.read_text(encoding="utf-8"))
failures = []


def changed(edit):
    schema = copy.deepcopy(SCHEMA)
    edit(schema)
    return json.dumps(schema)


def summary(schema):
    return schema["properties"]["summary"]["properties"]


def check(schema):
    return schema["$defs"]["check"]["properties"]


# (what, the schema's text, words the refusal must hold)
REFUSED = [
    ("a category without a count in the summary",
     changed(lambda schema: check(schema)["category"]["enum"].insert(0, "mainframe-link")),
     "KeyError: 'mainframeLink'"),
    ("a count without a title", changed(lambda schema: summary(schema)["lumCommunication"].pop(
        "title")), "KeyError: 'title'"),
    ("no outcome for a problem", changed(lambda schema: check(schema)["outcome"].update(
        enum=["ok", "info"])), "lack ('problem', 'repair-failed')"),
    ("no category at all", changed(lambda schema: check(schema)["category"].update(
        enum=[None])), "no category"),
    ("categories as text", changed(lambda schema: check(schema)["category"].update(
        enum="qix-runtime")), "no categories and outcomes"),
    ("not JSON", '{"$defs": ', "no categories and outcomes"),
]


def main():
    categories, outcomes = model.read_catalog()
    counts = [key for key in SCHEMA["properties"]["summary"]["required"]
              if key not in ("fixable", "exitStatus")]
    if [category.key for category in categories] != counts:
        failures.append(f"the categories {categories} are not the summary's counts {counts}")
    if [category.short for category in categories][:3] != ["QIX run", "QIX dev", "LUM"]:
        failures.append(f"short headings {[category.short for category in categories]}")
    # A profile names a category by the word of its id that no other id has.
    if [category.name for category in categories] != ["runtime", "development", "lum", "sov",
                                                      "appc"]:
        failures.append(f"profile names {[category.name for category in categories]}")
    if not set(model.PROBLEM_OUTCOMES) < set(outcomes):
        failures.append(f"the outcomes {outcomes}")
    with tempfile.TemporaryDirectory(prefix="fleet-model-") as scratch:
        path = Path(scratch) / "schema.json"
        for what, text, words in REFUSED:
            path.write_text(text, encoding="utf-8")
            try:
                got = model.read_catalog(path)
                failures.append(f"{what}: read as {got}")
            except model.CatalogError as error:
                if words not in str(error) or "\n" in str(error):
                    failures.append(f"{what}: {error}")
        try:
            model.read_catalog(Path(scratch) / "missing.json")
            failures.append("a missing schema was read")
        except model.CatalogError as error:
            if "No such file" not in str(error):
                failures.append(f"a missing schema: {error}")
    if failures:
        sys.exit("FAIL:\n" + "\n".join(failures))
    print(f"fleet model ok: {len(categories)} categories and {len(outcomes)} outcomes from the "
          f"schema, {len(REFUSED) + 1} schemas refused")


if __name__ == "__main__":
    main()
