"""The fleet report's page: templates/fleet.html.j2 rendered by Jinja2 with autoescaping on, so
that every value from a host is escaped on its way into the page (quotes too, so it is safe in
an attribute) without anyone having to remember it; what is markup stays in the template, and
only numbers (the chart's coordinates) and plain text are computed here. The page allows
itself its own style sheet (templates/fleet.css, by its hash) and nothing else: no script, no
other file.

Jinja2 comes with Ansible; where Ansible is not used, Debian's python3-jinja2 brings it.
"""
import base64
import hashlib
import json
from collections import Counter
from pathlib import Path

import commands

try:
    import jinja2
    import markupsafe
except ImportError:  # said by render(), so that the rest of the report still loads
    jinja2 = None

TEMPLATES = Path(__file__).resolve().parent / "templates"
# The trend chart: size, margins (room for the axis on the left, the labels on the right).
WIDTH, HEIGHT, LEFT, RIGHT, TOP, BOTTOM = 760, 220, 44, 150, 12, 36
SPARK_WIDTH, SPARK_HEIGHT = 240, 28
# Each line of the chart is told apart by its dash and its marks, not only by its colour, so
# that it reads on a printout in black and white too.
SERIES = [("ready", "#1e7b34", "", "circle"), ("not ready", "#b3261e", "7 4", "square"),
          ("not reached", "#3b4650", "2 3", "diamond")]


class PageError(Exception):
    """The page cannot be made; the text says why."""


def environment():
    if jinja2 is None:
        raise PageError("the page needs Jinja2 (it comes with Ansible; Debian: python3-jinja2)")
    return jinja2.Environment(loader=jinja2.FileSystemLoader(str(TEMPLATES)), autoescape=True,
                              undefined=jinja2.StrictUndefined,
                              trim_blocks=True, lstrip_blocks=True, keep_trailing_newline=True)


def style():
    """The style sheet and the page's policy, which allows that style sheet and nothing else."""
    text = "\n" + (TEMPLATES / "fleet.css").read_text(encoding="utf-8")
    digest = base64.b64encode(hashlib.sha256(text.encode()).digest()).decode()
    return text, (f"default-src 'none'; style-src 'sha256-{digest}'; base-uri 'none'; "
                  "form-action 'none'")


def render(title, hosts, categories, remedies, counts, before=None, changes=None, fleet=None,
           shown=str):
    """The page. `hosts`: the results to list (model.Result); `categories`: model.Category's,
    in the report's order; `remedies`: {check id: its entry in checks.json};
    `counts` and `before`: the headline now and before (or None); `changes`: (its heading, its
    title, the changes' order, the rows) or None; `fleet`: history.fleet's view, for the
    trend, or None; `shown`: a host's name, or a text from a host, as the page shows it.
    Each host's commands are made here from the catalog and its facts (commands.py), whatever
    its row says."""
    reached = [host for host in hosts if host.counts is not None]
    # One row per check. Hosts whose report gives the same facts for it (the same folder,
    # version or file) have the same problem; the words of the most common are shown, and the
    # others counted beside them. A report without facts is told apart by its words. Each host
    # counts once per check.
    variants, kinds, spread = {}, {}, Counter()
    for host in reached:
        for check, finding in host.problems.items():
            found, text = finding.facts, finding.words
            key = (json.dumps(found, sort_keys=True, ensure_ascii=False) if found else "", text)
            variant = variants.setdefault(check, {}).setdefault(key, [0, text, found])
            variant[0] += 1
            kinds[check] = finding.category
            spread[check] += 1
    ranked = sorted(spread, key=lambda check: (-spread[check], check))
    anchors = {check: f"p{number}" for number, check in enumerate(ranked, 1)}
    headings = {category.id: category.heading for category in categories}
    common = []
    for check in ranked:
        found = sorted(variants[check].items(), key=lambda item: (-item[1][0], item[0]))
        others = [hits for _, (hits, _, _) in found[1:]]
        common.append({"check": check, "anchor": anchors[check], "hosts": spread[check],
                       "words": shown(found[0][1][1]), "others": len(others),
                       "other_hosts": sum(others),
                       "example": shown(titled(*found[1][1][1:])) if others else "",
                       "category": headings.get(kinds[check], ""),
                       "remedy": remedy(remedies.get(check))})
    # Which hosts each category counts toward: the first two for a host without a profile.
    profiled = any(host.requires is not None for host in hosts)
    requiring = Counter(category for host in hosts for category in
                        (host.requires if host.requires is not None else
                         [category.id for category in categories[:2]]))
    by_category = [{"heading": category.heading,
                    "hosts": sum(1 for host in reached if host.counts[number]),
                    "counts": counts_toward(requiring[category.id], len(hosts)) if profiled
                    else "yes" if number < 2 else "no"}
                   for number, category in enumerate(categories)]
    text, policy = style()
    view = {
        "title": title, "policy": markupsafe.Markup(policy), "style": markupsafe.Markup(text),
        "headline": [{"label": label, "value": counts[label], "mark": mark,
                      "delta": None if before is None else counts[label] - before[label]}
                     for label, mark in (("hosts", ""), ("ready", "good"), ("not ready", "bad"),
                                         ("not reached", "bad"))],
        "categories": categories, "by_category": by_category, "common": common,
        "hosts": [host_line(host, anchors, categories, shown) for host in hosts],
        "policies": any(host.requires is not None or host.waivers for host in hosts),
        "changes": changes_view(changes), "trend": trend_view(fleet),
        "fleet": any(host.checked for host in hosts),
        "unchecked": sum(1 for host in hosts if host.checked and not host.checked.here),
    }
    templates = environment()
    templates.filters["shown"] = shown
    return templates.get_template("fleet.html.j2").render(view)


def counts_toward(hosts, of):
    return "yes" if hosts == of else "no" if not hosts else f"for {hosts} of {of} hosts"


def host_line(host, anchors, categories, shown):
    """A host's line of the page, as a tuple the template unpacks (a page can have 10,000):
    its name as shown, its state, its numbers (None for none), the reason it has no report,
    its problems but those waived (after the first, check's anchor, title, check), what was
    repaired, for a page of the fleet's state, when it was checked and its history, as text,
    the commands of its problems' remedies as the controller makes them: (check, command),
    what was not kept of its report, as text, and its profile and waivers (policy_view)."""
    unkept, seen = host.unkept, host.checked
    checked = story = ""
    if seen:
        checked = "in this run" if seen.here else f"not checked since {day(seen.started)}"
        story = "; ".join([f"{state} since {day(started)}"
                           for started, state in reversed(seen.history)] +
                          [plural(seen.earlier, "earlier change")] * bool(seen.earlier))
    made = ((check, commands.command(check, finding.facts))
            for check, finding in host.problems.items())
    waived = host.waived if host.waivers else {}
    return (shown(host.host), host.state,
            [*(host.counts or [None] * len(categories)), host.fixable, host.exit],
            shown(host.reason),
            [(number > 0, anchors[check], shown(titled(finding.words, finding.facts)), check)
             for number, (check, finding) in enumerate(
                 (check, finding) for check, finding in host.problems.items()
                 if check not in waived)],
            ", ".join(finding.check for finding in host.repaired), checked, story,
            [(check, command) for check, command in made if command is not None],
            "; ".join(f"and {count:,} more {noun}, not kept"
                      for noun, count in (("problems", unkept.get("problem")),
                                          ("repairs", unkept.get("repaired"))) if count),
            policy_view(host, anchors, categories, shown))


def policy_view(host, anchors, categories, shown):
    """A host's profile, when it has one, and its waivers as the page lists them: None for
    neither. requires: the headings of its required categories; waived, expired, unused:
    (check, its anchor or None, reason, ref, until) of its waivers in each state."""
    if host.requires is None and not host.waivers:
        return None
    lists = {status: [] for status in ("waived", "expired", "unused")}
    for waiver in host.waivers:
        if waiver.status in lists:
            lists[waiver.status].append((waiver.check, anchors.get(waiver.check),
                                         shown(waiver.reason), shown(waiver.ref or ""),
                                         waiver.until))
    required = ", ".join(category.heading for category in categories
                         if category.id in host.requires) if host.requires is not None else ""
    return dict(lists, requires=required if host.requires is not None else None)


def plural(count, noun):
    return f"{count} {noun}{'' if count == 1 else 's'}"


def remedy(entry):
    """A remedy as the page shows it: its words as (is code, text) pieces, the text between
    backquotes being code, then its command and its lines for the client configuration."""
    if entry is None:
        return None
    pieces = [(bool(odd % 2), part) for odd, part in enumerate(str(entry["remedy"]).split("`"))]
    code = [str(line) for line in [entry.get("command")] + list(entry.get("configLines") or [])
            if line]
    return {"pieces": pieces, "code": "\n".join(code)}


def titled(words, facts):
    """A problem's words, and the facts its report gives for it, for the title of its link."""
    if not facts:
        return words
    return f"{words} ({'; '.join(f'{name}: {value}' for name, value in facts.items())})"


def changes_view(changes):
    if changes is None:
        return None
    heading, title, order, rows = changes
    kinds = Counter(row[1] for row in rows)
    return {"heading": heading, "title": title, "rows": rows,
            "summary": ", ".join(f"{kinds[change]} {change}" for change in order)}


def day(started):
    """A recorded start (YYYY-MM-DDTHH:MM:SS.ffffffZ) as the page gives it: to the minute, UTC."""
    return f"{started[:10]} {started[11:16]} UTC"


def trend_view(fleet):
    """The trend chart's lines, marks, axis and labels, in the SVG's coordinates."""
    if not fleet or len(fleet["runs"]) < 2:
        return None  # a trend needs two runs at least
    runs, trend = fleet["runs"], fleet["trend"]
    top = max(1, max(point["hosts"] for point in trend))
    inner_width, inner_height = WIDTH - LEFT - RIGHT, HEIGHT - TOP - BOTTOM

    def x(number):
        return LEFT + (inner_width * number / (len(runs) - 1) if len(runs) > 1
                       else inner_width / 2)

    def y(value):
        return TOP + inner_height * (1 - value / top)

    lines, labels = [], []
    for label, colour, dash, mark in SERIES:
        values = [point[label] for point in trend]
        points = [(round(x(number), 1), round(y(value), 1)) for number, value in
                  enumerate(values)]
        lines.append({"label": label, "colour": colour, "dash": dash, "mark": mark,
                      "points": " ".join(f"{px},{py}" for px, py in points),
                      "marks": points if len(points) <= 60 else [],
                      "values": values})
        labels.append([points[-1][1], f"{label} {values[-1]}", colour])
    # Labels at the right end of their lines, moved apart where they would overlap.
    labels.sort()
    for number in range(1, len(labels)):
        labels[number][0] = max(labels[number][0], labels[number - 1][0] + 15)
    labels[-1][0] = min(labels[-1][0], HEIGHT - BOTTOM + 6)
    for number in range(len(labels) - 2, -1, -1):
        labels[number][0] = min(labels[number][0], labels[number + 1][0] - 15)
    spark = []
    peak = max([1] + [max(counts) for _, counts in fleet["problems"]])
    for check, counts in fleet["problems"]:
        step = SPARK_WIDTH / max(1, len(counts) - 1)
        spark.append({"check": check, "now": counts[-1], "first": counts[0], "points": " ".join(
            f"{round(step * number if len(counts) > 1 else SPARK_WIDTH / 2, 1)},"
            f"{round(2 + (SPARK_HEIGHT - 4) * (1 - value / peak), 1)}"
            for number, value in enumerate(counts))})
    return {"width": WIDTH, "height": HEIGHT, "left": LEFT, "right": WIDTH - RIGHT,
            "top": TOP, "bottom": HEIGHT - BOTTOM, "lines": lines,
            "labels": [(round(py + 4, 1), text, colour) for py, text, colour in labels],
            "label_x": WIDTH - RIGHT + 8,
            "ticks": [(round(y(value), 1), value) for value in sorted({0, top // 2, top})],
            "runs": len(runs), "first": day(runs[0][2]), "last": day(runs[-1][2]),
            "limited": sum(1 for run in runs if run[3]), "spark": spark,
            "spark_width": SPARK_WIDTH, "spark_height": SPARK_HEIGHT, "peak": peak,
            "now": trend[-1]}
