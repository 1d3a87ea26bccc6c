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
# What a page lists at most, so that a browser shows it at once at any size of fleet: the
# checks of the most common problems, the hosts that need action, hosts under every host, the
# changes, and the hosts on a page of a state or a check; and the characters of its host rows.
COMMON_SHOWN, ACTION_SHOWN, HOSTS_SHOWN, CHANGES_SHOWN, SIDE_SHOWN = 50, 100, 200, 100, 1000
PAGE_BUDGET = 1_500_000
# The states that have a page of their hosts ("not ready" includes the runs that failed).
STATE_PAGES = ["not ready", "not reached", "ready"]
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


def render(*arguments, **options):
    """The fleet report's own page alone (render_pages' first)."""
    return render_pages(*arguments, **options)["fleet.html"]


def render_pages(title, hosts, categories, remedies, counts, before=None, changes=None,
                 fleet=None, shown=str):
    """{file name: its text} of the fleet report's pages: fleet.html first, then a page per
    state and a page per check of its most common problems, each within its size.
    `hosts`: the results to list (model.Result), in the order to list them; `categories`:
    model.Category's, in the report's order; `remedies`: {check id: its entry in checks.json};
    `counts` and `before`: the headline now and before (or None); `changes`: (its heading, its
    title, the changes' order, the rows) or None; `fleet`: history.fleet's view, for the
    trend, or None; `shown`: a host's name, or a text from a host, as the page shows it.
    Each host's commands are made here from the catalog and its facts (commands.py), whatever
    its row says."""
    reached = [host for host in hosts if host.counts is not None]
    # Which hosts each category counts toward: the first two for a host without a profile.
    profiled = any(host.requires is not None for host in hosts)
    default = [category.id for category in categories[:2]]
    requiring = Counter(category for host in hosts
                        for category in (host.requires if host.requires is not None else default))

    def counts_for(category):
        if profiled:
            return counts_toward(requiring[category], len(hosts))
        return "yes" if category in default else "no"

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
    # Those that count toward ready lead, each group by the hosts that have it.
    ranked = sorted(spread, key=lambda check: (counts_for(kinds[check]) == "no",
                                               -spread[check], check))
    anchors = {check: f"p{number}" for number, check in enumerate(ranked, 1)}
    headings = {category.id: category.heading for category in categories}
    common = []
    for check in ranked[:COMMON_SHOWN]:
        found = sorted(variants[check].items(), key=lambda item: (-item[1][0], item[0]))
        others = [hits for _, (hits, _, _) in found[1:]]
        common.append({"check": check, "anchor": anchors[check], "hosts": spread[check],
                       "page": check_page(check), "words": shown(found[0][1][1]),
                       "others": len(others), "other_hosts": sum(others),
                       "example": shown(titled(*found[1][1][1:])) if others else "",
                       "category": headings.get(kinds[check], ""),
                       "counts": counts_for(kinds[check]),
                       "remedy": remedy(remedies.get(check))})
    required = {host.host: host.requires for host in hosts if host.requires is not None}
    # Links go to the remedies the page gives.
    anchors = {row["check"]: row["anchor"] for row in common}
    # A check's category: as a host reported it, else as the catalog gives it.
    category_of = {check: entry.get("category") for check, entry in remedies.items()}
    category_of.update(kinds)
    by_category = [{"heading": category.heading,
                    "hosts": sum(1 for host in reached if host.counts[number]),
                    "counts": counts_for(category.id)}
                   for number, category in enumerate(categories)]
    text, policy = style()
    templates = environment()
    templates.filters["shown"] = shown
    rows = templates.get_template("rows.html.j2").module
    is_fleet = any(host.checked for host in hosts)
    made = {}

    def listed(chosen, page, most, budget):
        """The rows of `chosen` hosts that fit on `page`, and how many more there are."""
        out, size = [], 0
        for host in chosen:
            if len(out) == most:
                break
            key = (id(host), page)
            if key not in made:
                made[key] = rows.host_row(host_line(host, anchors, page, categories, shown,
                                                    default), is_fleet)
            size += len(made[key])
            if size > budget and out:
                break
            out.append(made[key])
        return {"rows": out, "more": len(chosen) - len(out)}

    # Each host on the page of its state, and on the page of each of its most common problems.
    groups = {state: [] for state in STATE_PAGES}
    for host in hosts:
        groups[host.state if host.state in ("ready", "not reached") else "not ready"].append(host)
    having = {row["check"]: [] for row in common}
    for host in reached:
        for check in host.problems:
            if check in having:
                having[check].append(host)
    state_pages = [(state_page(state), f"{plural(len(groups[state]), 'host')} {state}")
                   for state in STATE_PAGES if groups[state]]
    changed = {row[0] for row in changes[3]} if changes else set()
    # Hosts that need action: those that changed first, a day's news, then the rest.
    action = [host for host in hosts if host.host in changed] + [
        host for host in hosts if host.state != "ready" and host.host not in changed]
    base = {"policy": markupsafe.Markup(policy), "style": markupsafe.Markup(text),
            "categories": categories, "fleet": is_fleet, "title": title}
    sections = [("#action", "Hosts that need action")] + [("#changes", "Changes")] * bool(
        changes) + [("#trend", "Trend")] * bool(fleet and len(fleet["runs"]) > 1) + [
        ("#categories", "Problems by category"), ("#common", "Most common problems")] + [
        ("#remedies", "Remedies")] * bool(common) + [("#hosts", "Every host")]
    view = dict(base, **{
        "sections": sections,
        "tab": f"Fleet report: prereq, {counts['ready']:,} of {counts['hosts']:,} hosts ready",
        "headline": [{"label": label, "value": counts[label], "mark": mark,
                      "delta": None if before is None else counts[label] - before[label]}
                     for label, mark in (("hosts", ""), ("ready", "good"), ("not ready", "bad"),
                                         ("not reached", "bad"))],
        "by_category": by_category, "common": common,
        "common_more": len(ranked) - len(common), "state_pages": state_pages,
        "action": dict(listed(action, "", ACTION_SHOWN, PAGE_BUDGET // 4), total=len(action),
                       quiet=len(hosts) - len(action)),
        "every": listed(hosts, "", HOSTS_SHOWN, PAGE_BUDGET // 2),
        "policies": any(host.requires is not None or host.waivers for host in hosts),
        "changes": changes_view(changes, lambda name, check: category_of.get(check) in (
            required.get(name, default))),
        "trend": trend_view(fleet, anchors, lambda check: counts_for(category_of.get(check))),
        "unchecked": sum(1 for host in hosts if host.checked and not host.checked.here),
    })
    pages = {"fleet.html": templates.get_template("fleet.html.j2").render(view)}
    side = templates.get_template("hosts.html.j2")

    def side_page(chosen, heading, tab, note):
        return side.render(base, sections=[("fleet.html", "The fleet report")],
                           heading=heading, tab=f"Fleet report: prereq, {tab}", note=note,
                           listed=listed(chosen, "fleet.html", SIDE_SHOWN, PAGE_BUDGET))

    for (name, label), state in zip(state_pages, (s for s in STATE_PAGES if groups[s])):
        pages[name] = side_page(groups[state], f"Hosts {state}", label, f"{label}.")
    for row in common:
        found = plural(len(having[row["check"]]), "host")
        pages[row["page"]] = side_page(
            having[row["check"]], f"Hosts with {row['check']}", f"{found} with a problem",
            f"{found} with the problem {row['check']} ({row['category'] or 'no category'}; "
            f"counts toward ready: {row['counts']}).")
    return pages


def state_page(state):
    """The file name of the page of the hosts in a state."""
    return f"fleet-{state.replace(' ', '-')}.html"


def check_page(check):
    """The file name of the page of a check's hosts: check ids are letters, digits, '-' and
    '.' (report.py takes no other)."""
    return f"fleet-check-{check}.html"


def counts_toward(hosts, of):
    return "yes" if hosts == of else "no" if not hosts else f"for {hosts} of {of} hosts"


def host_line(host, anchors, page, categories, shown, default):
    """A host's line of the page, as a tuple the template unpacks: its name as shown, its
    state, its numbers (None for none), the reason it has no report, its problems but those
    waived that count toward its readiness, and those that do not (each: the link to its
    remedy on `page` or None, its title, its check), what was repaired, for a page of the
    fleet's state, when it was checked and its history, as text, the commands of its problems'
    remedies as the controller makes them: (check, command), what was not kept of its report,
    as text, and its profile and waivers (policy_view). `anchors`: {check: the anchor of its
    remedy} of the remedies the page gives; `default`: the categories a host without a profile
    requires."""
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
    required = host.requires if host.requires is not None else default
    problems = {True: [], False: []}
    for check, finding in host.problems.items():
        if check not in waived:
            problems[finding.category in required].append(
                (f"{page}#{anchors[check]}" if check in anchors else None,
                 shown(titled(finding.words, finding.facts)), check))
    return (shown(host.host), host.state,
            [*(host.counts or [None] * len(categories)), host.fixable, host.exit],
            shown(host.reason), problems[True], problems[False],
            ", ".join(finding.check for finding in host.repaired), checked, story,
            [(check, command) for check, command in made if command is not None],
            "; ".join(f"and {count:,} more {noun}, not kept"
                      for noun, count in (("problems", unkept.get("problem")),
                                          ("repairs", unkept.get("repaired"))) if count),
            policy_view(host, anchors, page, categories, shown))


def policy_view(host, anchors, page, categories, shown):
    """A host's profile, when it has one, and its waivers as the page lists them: None for
    neither. requires: the headings of its required categories; waived, expired, unused:
    (check, its anchor or None, reason, ref, until) of its waivers in each state."""
    if host.requires is None and not host.waivers:
        return None
    lists = {status: [] for status in ("waived", "expired", "unused")}
    for waiver in host.waivers:
        if waiver.status in lists:
            lists[waiver.status].append((waiver.check, f"{page}#{anchors[waiver.check]}"
                                         if waiver.check in anchors else None,
                                         shown(waiver.reason), shown(waiver.ref or ""),
                                         waiver.until))
    required = ", ".join(category.heading for category in categories
                         if category.id in host.requires) if host.requires is not None else ""
    return dict(lists, requires=required if host.requires is not None else None)


def plural(count, noun):
    return f"{count:,} {noun}{'' if count == 1 else 's'}"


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


def changes_view(changes, counted):
    """The changes as the page lists them: each check that appeared or went with whether it
    counts toward the host's being ready (`counted`, of a host's name and a check)."""
    if changes is None:
        return None
    heading, title, order, rows = changes
    kinds = Counter(row[1] for row in rows)
    shown = [(name, change, was, now, *([(check, counted(name, check)) for check in checks]
                                        for checks in (appeared, gone)))
             for name, change, was, now, appeared, gone in rows[:CHANGES_SHOWN]]
    return {"heading": heading, "title": title, "rows": shown,
            "more": max(0, len(rows) - CHANGES_SHOWN),
            "since": heading.removeprefix("Changes since "),
            "summary": ", ".join(f"{kinds[change]} {change}" for change in order)}


def day(started):
    """A recorded start (YYYY-MM-DDTHH:MM:SS.ffffffZ) as the page gives it: to the minute, UTC."""
    return f"{started[:10]} {started[11:16]} UTC"


def trend_view(fleet, anchors, counted):
    """The trend chart's lines, marks, axis and labels, in the SVG's coordinates, its figures
    as a table, and the problems that moved most, each with the anchor of its remedy, if the
    page gives it, and whether it counts toward ready (`counted`, of a check)."""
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
        spark.append({"check": check, "now": counts[-1], "first": counts[0], "values": counts,
                      "anchor": anchors.get(check), "counts": counted(check),
                      "points": " ".join(
            f"{round(step * number if len(counts) > 1 else SPARK_WIDTH / 2, 1)},"
            f"{round(2 + (SPARK_HEIGHT - 4) * (1 - value / peak), 1)}"
            for number, value in enumerate(counts))})
    return {"width": WIDTH, "height": HEIGHT, "left": LEFT, "right": WIDTH - RIGHT,
            "top": TOP, "bottom": HEIGHT - BOTTOM, "lines": lines,
            "labels": [(round(py + 4, 1), text, colour) for py, text, colour in labels],
            "label_x": WIDTH - RIGHT + 8,
            "ticks": [(round(y(value), 1), value) for value in sorted({0, top // 2, top})],
            "runs": len(runs), "first": day(runs[0][2]), "last": day(runs[-1][2]),
            "table": [(day(run[2]), point) for run, point in zip(runs, trend)],
            "limited": sum(1 for run in runs if run[3]), "spark": spark,
            "spark_width": SPARK_WIDTH, "spark_height": SPARK_HEIGHT, "peak": peak,
            "now": trend[-1]}
