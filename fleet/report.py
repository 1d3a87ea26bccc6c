#!/usr/bin/env python3
"""The fleet report: one table and one page from the checker's JSON reports of many hosts.

    fleet/report.py RUN

RUN/reports/HOST.json is the report of `prereq -b -j` on HOST, as fetched from it.
RUN/runs/HOST.json, when present, records how the run went there, as the playbook writes it:
"reached" (false: the host could not be reached), the checker's "exitStatus" and the last
line of its "stderr", and a "reason" when the run did not get as far as the checker's exit.
Without a record a host is one whose report is in RUN/reports, so that reports collected by
any other means make a fleet report too.

Writes RUN/fleet.csv and RUN/fleet.html (one page, no external files, no script) and prints
the headline. Ready means exit status 0, as on one workstation. The page gives the remedy of
each problem from docs/checks.json, which the checker's build writes from its own sources.
"""
import csv
import html
import json
import sys
from collections import Counter
from pathlib import Path

# Summary key, CSV column, heading, short heading; in the report's order. The first two count
# toward the exit status.
CATEGORIES = [
    ("qixRuntime", "qix_runtime", "QIX Runtime", "QIX run"),
    ("qixDevelopment", "qix_development", "QIX Development", "QIX dev"),
    ("lumCommunication", "lum_communication", "LUM communication", "LUM"),
    ("sovCommunication", "sov_communication", "SOV communication", "SOV"),
    ("appcCommunication", "appc_communication", "APPC communication", "APPC"),
]
CATEGORY_NAMES = {
    "qix-runtime": "QIX Runtime",
    "qix-development": "QIX Development",
    "lum-communication": "LUM communication",
    "sov-communication": "SOV communication",
    "appc-communication": "APPC communication",
}
PROBLEM_OUTCOMES = ("problem", "repair-failed")
# What to do about each check id, written by the checker's build from its own sources.
CHECKS = Path(__file__).resolve().parent.parent / "docs" / "checks.json"
# Hosts in this order on the page: the ones that need attention first.
STATES = ["not reached", "run failed", "not ready", "ready"]


def words(lines):
    return " ".join(" ".join(lines).split())


def read_host(name, report_path, record):
    """One host's row: its state, counts, exit status, problems (check id, words, category)
    and, when it has no usable report, why."""
    host = {"host": name, "state": "run failed", "counts": None, "fixable": None, "exit": None,
            "problems": [], "repaired": [], "reason": ""}
    record = record or {}
    if not record.get("reached", True):
        host.update(state="not reached", reason=" ".join((record.get("reason") or "").split())
                    or "not reached")
        return host
    status = record.get("exitStatus")
    try:
        report = json.loads(report_path.read_bytes())
        summary = report["summary"]
        counts = [int(summary[key]) for key, _, _, _ in CATEGORIES]
        fixable, exit_status = int(summary["fixable"]), int(summary["exitStatus"])
        checks = [check for section in report["sections"] for check in section["checks"]]
        problems = [(check["id"], words(check["lines"]), check.get("category"))
                    for check in checks if check["outcome"] in PROBLEM_OUTCOMES]
        repaired = [check["id"] for check in checks if check["outcome"] == "repaired"]
    except FileNotFoundError:
        fault = "no report"
    except KeyError as error:
        fault = f"the report lacks {error}"
    except (OSError, ValueError, TypeError) as error:
        fault = f"the report cannot be read ({error})"
    else:
        if status is None or status == exit_status:
            host.update(state="ready" if exit_status == 0 else "not ready", counts=counts,
                        fixable=fixable, exit=exit_status, problems=problems,
                        repaired=repaired)
            return host
        fault = f"the report gives exit status {exit_status}"
    reason = record.get("reason")
    if not reason:
        reason = fault if status is None else f"exit status {status}: " + "; ".join(
            filter(None, [record.get("stderr"), fault]))
    host.update(exit=status, reason=" ".join(reason.split()))
    return host


def load_remedies(path=CHECKS):
    """{check id: its entry in docs/checks.json} for the checks that have a remedy; empty when
    the file cannot be read, and the page then says so beside each problem."""
    try:
        checks = json.loads(Path(path).read_bytes())["checks"]
        return {check["id"]: check for check in checks if check.get("remedy")}
    except (OSError, ValueError, KeyError, TypeError, AttributeError):
        return {}


def remedy_html(entry):
    """A remedy as HTML: its words, with `code` in them as code, then its command and its
    lines for the client configuration."""
    if entry is None:
        return "<span class=\"also\">no remedy known for this check</span>"
    words = str(entry["remedy"]).split("`")
    text = "".join(f"<code>{html.escape(part)}</code>" if odd % 2 else html.escape(part)
                   for odd, part in enumerate(words))
    code = [str(line) for line in [entry.get("command")] + list(entry.get("configLines") or [])
            if line]
    if code:
        text += f"<pre>{html.escape(chr(10).join(code))}</pre>"
    return text


def read_run(run):
    reports, runs = run / "reports", run / "runs"
    records = {}
    if runs.is_dir():
        for path in runs.glob("*.json"):
            try:
                records[path.stem] = dict(json.loads(path.read_bytes()))
            except (OSError, ValueError, TypeError) as error:
                records[path.stem] = {"reason": f"the run's record cannot be read ({error})"}
    names = set(records) | {path.stem for path in reports.glob("*.json")}
    hosts = [read_host(name, reports / f"{name}.json", records.get(name)) for name in names]
    hosts.sort(key=lambda host: (STATES.index(host["state"]), host["host"]))
    return hosts


def write_csv(hosts, path):
    with open(path, "w", newline="", encoding="utf-8") as out:
        table = csv.writer(out)
        table.writerow(["host", "reached"] + [column for _, column, _, _ in CATEGORIES] +
                       ["fixable", "exit_status", "ready", "reason"])
        for host in hosts:
            counts = host["counts"] or [""] * len(CATEGORIES)
            table.writerow([host["host"], "no" if host["state"] == "not reached" else "yes"] +
                           counts + [blank(host["fixable"]), blank(host["exit"]),
                                     "yes" if host["state"] == "ready" else "no", host["reason"]])


def blank(value):
    return "" if value is None else value


STYLE = """
body { font: 15px/1.4 system-ui, sans-serif; color: #1d2329; margin: 24px; }
h1 { font-size: 24px; margin: 0 0 4px; }
h2 { font-size: 18px; margin: 28px 0 8px; }
.run { color: #5b6570; margin: 0 0 16px; }
.headline { display: flex; flex-wrap: wrap; gap: 12px; margin: 0; padding: 0; }
.headline div { border: 1px solid #c9d0d6; border-radius: 6px; padding: 8px 18px;
                min-width: 110px; }
.headline dt { color: #5b6570; font-size: 13px; }
.headline dd { margin: 0; font-size: 28px; font-weight: 600; }
.headline .bad dd { color: #b3261e; }
.headline .good dd { color: #1e7b34; }
table { border-collapse: collapse; margin: 0; }
th, td { border: 1px solid #c9d0d6; padding: 4px 8px; text-align: left; vertical-align: top; }
th { background: #e9edf1; position: sticky; top: 0; }
td.n, th.n { text-align: right; font-variant-numeric: tabular-nums; }
td.zero { color: #9aa3ab; }
tr.bad td { background: #fdecea; }
tr.bad td:first-child { box-shadow: inset 4px 0 #b3261e; }
td.state { white-space: nowrap; font-weight: 600; }
table.hosts td:first-child, td.check { white-space: nowrap; }
.also { color: #5b6570; font-size: 13px; }
tr.bad td.state { color: #b3261e; }
tr.ok td.state { color: #1e7b34; }
code { font: 13px ui-monospace, monospace; }
table.hosts { width: 100%; }
abbr { text-decoration: none; }
td.problems { overflow-wrap: anywhere; }
td.problems a { margin-right: 10px; white-space: nowrap; color: #1d4f91; }
td.problems .reason { color: #b3261e; }
td.remedy { min-width: 320px; overflow-wrap: anywhere; }
td.remedy pre { font: 12px ui-monospace, monospace; white-space: pre-wrap; margin: 6px 0 0;
                background: #f3f5f7; padding: 4px 6px; }
.note { color: #5b6570; font-size: 13px; margin: 6px 0 0; }
"""


def write_html(hosts, title, path):
    count = Counter(host["state"] for host in hosts)
    reached = [host for host in hosts if host["counts"] is not None]
    not_ready = count["not ready"] + count["run failed"]
    # One row per check, with its most common words; words that differ from host to host (a
    # version, a drive) are counted beside them.
    wordings, categories, spread = {}, {}, Counter()
    for host in reached:
        for check, text, category in host["problems"]:
            wordings.setdefault(check, Counter())[text] += 1
            categories[check] = category
        spread.update({check for check, _, _ in host["problems"]})
    ranked = sorted(spread, key=lambda check: (-spread[check], check))
    anchor = {check: f"p{number}" for number, check in enumerate(ranked, 1)}

    out = [f"<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
           f"<title>{html.escape(title)}</title>\n<style>{STYLE}</style>\n</head>\n<body>\n"
           f"<h1>Fleet report: prereq</h1>\n<p class=\"run\">{html.escape(title)}</p>\n"
           "<dl class=\"headline\">\n"]
    for label, value, mark in (("hosts", len(hosts), ""),
                               ("ready", count["ready"], "good"),
                               ("not ready", not_ready, "bad" if not_ready else ""),
                               ("not reached", count["not reached"],
                                "bad" if count["not reached"] else "")):
        out.append(f"<div class=\"{mark}\"><dt>{label}</dt><dd>{value}</dd></div>\n")
    out.append("</dl>\n<p class=\"note\">Ready: exit status 0, no QIX Runtime or QIX "
               "Development problem. Not ready includes runs that gave no report.</p>\n")

    out.append("<h2>Problems by category</h2>\n<table>\n<tr><th>category</th>"
               "<th class=\"n\">hosts with problems</th><th>counts toward ready</th></tr>\n")
    for number, (_, _, heading, _) in enumerate(CATEGORIES):
        hit = sum(1 for host in reached if host["counts"][number])
        mark = ' class="bad"' if hit and number < 2 else ""
        out.append(f"<tr{mark}><td>{heading}</td>{number_cell(hit)}"
                   f"<td>{'yes' if number < 2 else 'no'}</td></tr>\n")
    out.append("</table>\n")

    out.append("<h2>Most common problems</h2>\n")
    if ranked:
        remedies = load_remedies()
        out.append("<table>\n<tr><th class=\"n\">hosts</th><th>check</th><th>problem</th>"
                   "<th>category</th><th>remedy</th></tr>\n")
        for check in ranked:
            common = sorted(wordings[check].items(), key=lambda item: (-item[1], item[0]))
            text = html.escape(common[0][0]) or "<span class=\"also\">(no words)</span>"
            if len(common) > 1:
                others = sum(hits for _, hits in common[1:])
                text += (f"<div class=\"also\">and {plural(len(common) - 1, 'other wording')} "
                         f"on {plural(others, 'host')}, such as "
                         f"&ldquo;{html.escape(common[1][0])}&rdquo;</div>")
            out.append(f"<tr id=\"{anchor[check]}\">{number_cell(spread[check])}"
                       f"<td class=\"check\"><code>{html.escape(check)}</code></td><td>{text}</td>"
                       f"<td class=\"check\">{CATEGORY_NAMES.get(categories[check], '')}</td>"
                       f"<td class=\"remedy\">{remedy_html(remedies.get(check))}</td></tr>\n")
        out.append("</table>\n")
    else:
        out.append("<p>None.</p>\n")

    out.append("<h2>Hosts</h2>\n<table class=\"hosts\">\n<tr><th>host</th><th>state</th>" +
               "".join(f"<th class=\"n\"><abbr title=\"{heading}\">{short}</abbr></th>"
                       for _, _, heading, short in CATEGORIES) +
               "<th class=\"n\">fixable</th><th class=\"n\">exit status</th>"
               "<th>problems (check ids, linked to their remedy above) or why there is no "
               "report</th></tr>\n")
    for host in hosts:
        mark = "ok" if host["state"] == "ready" else "bad"
        counts = host["counts"] or [None] * len(CATEGORIES)
        if host["reason"]:
            detail = f"<span class=\"reason\">{html.escape(host['reason'])}</span>"
        else:
            detail = " ".join(
                f"<a href=\"#{anchor[check]}\" title=\"{html.escape(text)}\">"
                f"<code>{html.escape(check)}</code></a>" for check, text, _ in host["problems"])
            if host["repaired"]:
                detail += ("<div class=\"also\">repaired: " +
                           ", ".join(html.escape(check) for check in host["repaired"]) + "</div>")
        out.append(f"<tr class=\"{mark}\"><td>{html.escape(host['host'])}</td>"
                   f"<td class=\"state\">{host['state']}</td>" +
                   "".join(number_cell(value) for value in counts) +
                   number_cell(host["fixable"]) + number_cell(host["exit"]) +
                   f"<td class=\"problems\">{detail}</td></tr>\n")
    out.append("</table>\n</body>\n</html>\n")
    Path(path).write_text("".join(out), encoding="utf-8")


def plural(number, noun):
    return f"{number} {noun}{'' if number == 1 else 's'}"


def number_cell(value):
    if value is None:
        return "<td class=\"n\"></td>"
    return f"<td class=\"n{' zero' if value == 0 else ''}\">{value}</td>"


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    run = Path(sys.argv[1])
    hosts = read_run(run)
    write_csv(hosts, run / "fleet.csv")
    write_html(hosts, f"{len(hosts)} hosts, reports in {run.resolve()}", run / "fleet.html")
    count = Counter(host["state"] for host in hosts)
    print(f"{len(hosts)} hosts: {count['ready']} ready, "
          f"{count['not ready'] + count['run failed']} not ready, {count['not reached']} not "
          f"reached; {run / 'fleet.csv'}, {run / 'fleet.html'}")


if __name__ == "__main__":
    main()
