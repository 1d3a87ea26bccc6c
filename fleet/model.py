"""What the fleet's programs pass between them: a run, a host's result and the findings of its
report; and the categories and outcomes of the checker's report, as the checker's own schema
(docs/report.schema.json) publishes them.

A host's result is what report.py makes of a host's record and report, what history.py keeps
of it and gives back, and what the page and the CSV tables list. Each is made once and never
changed: a result that says more is a new one (dataclasses.replace).
"""
import json
from dataclasses import dataclass, field
from pathlib import Path
from typing import NamedTuple

SCHEMA = Path(__file__).resolve().parent.parent / "docs" / "report.schema.json"
# The outcomes of a check that are problems: counted in the summary, and what needs doing.
PROBLEM_OUTCOMES = ("problem", "repair-failed")


class Category(NamedTuple):
    """A category of problems: its key in the report's summary, its id in a check, its column
    in fleet.csv, its heading, a short heading for a narrow column and its name in a host's
    profile (prereq_requires)."""
    key: str
    id: str
    column: str
    heading: str
    short: str
    name: str


class CatalogError(Exception):
    """A schema that does not say what the fleet reads from it."""


def read_catalog(path=SCHEMA):
    """The categories (in the summary's order) and the outcomes of a check, from the schema at
    `path`; CatalogError when it cannot be read or lacks either."""
    try:
        schema = json.loads(Path(path).read_bytes())
        check = schema["$defs"]["check"]["properties"]
        outcomes = tuple(check["outcome"]["enum"])
        summary = schema["properties"]["summary"]["properties"]
        ids = [category for category in check["category"]["enum"] if category is not None]
        titled = [(summary[camel(category)]["title"], category) for category in ids]
    except OSError as error:
        raise CatalogError(f"{path}: {error.strerror}") from None
    except (ValueError, KeyError, TypeError, AttributeError) as error:
        raise CatalogError(f"{path}: no categories and outcomes of a check there ("
                           f"{type(error).__name__}: {error})") from None
    if not titled:
        raise CatalogError(f"{path}: it gives no category of problems")
    if not set(PROBLEM_OUTCOMES) <= set(outcomes):
        raise CatalogError(f"{path}: its outcomes of a check lack {PROBLEM_OUTCOMES}")
    first_words = [heading.split()[0] for heading, _ in titled]
    return [Category(camel(category), category, category.replace("-", "_"), heading,
                     short_heading(heading, first_words), profile_name(category, ids))
            for heading, category in titled], outcomes


def profile_name(category, ids):
    """A category's name in a profile: the first word of its id that no other id has
    (qix-runtime is runtime, lum-communication is lum), or the id itself."""
    others = [set(other.split("-")) for other in ids if other != category]
    return next((word for word in category.split("-")
                 if not any(word in words for words in others)), category)


def camel(category):
    """A category's key in the summary: qix-runtime is qixRuntime."""
    first, *rest = category.split("-")
    return first + "".join(word.capitalize() for word in rest)


def short_heading(heading, first_words):
    """The first word of `heading`; where another heading starts with it too, and the heading
    has a second word, with the first three letters of that (QIX Runtime: QIX run)."""
    words = heading.split()
    if first_words.count(words[0]) > 1 and len(words) > 1:
        return f"{words[0]} {words[1][:3].lower()}"
    return words[0]


@dataclass(frozen=True, slots=True)
class Finding:
    """A problem or a repair in a host's report, as kept: its words (None for a repair) and
    category, the facts the report gives for it (an object, or None) and, for a problem, its
    remedy's command as the controller made it (commands.py), or None."""
    check: str
    words: str | None = None
    category: str | None = None
    facts: dict | None = None
    command: str | None = None


@dataclass(frozen=True, slots=True)
class Waiver:
    """A problem accepted on a host until a day (UTC, YYYY-MM-DD, through its end): its check
    id, why (reason), a reference such as a ticket (ref, or None) and what became of it as of
    the run (status: WAIVER_STATES; None when the host gave no usable report)."""
    check: str
    reason: str
    until: str
    ref: str | None = None
    status: str | None = None


# What becomes of a waiver as of a run: its problem is there and it holds (waived), its
# problem is there and its day has passed, so the problem counts again (expired), or its
# check is no problem on the host (unused: a stale waiver).
WAIVER_STATES = ("waived", "expired", "unused")


@dataclass(frozen=True, slots=True)
class Received:
    """A host's report as received: its size, and its bytes, whole (raw) or compressed with
    what identifies them (packed, keys: history.held); neither for one too large to keep."""
    size: int
    raw: bytes | None = None
    packed: bytes | None = None
    keys: tuple | None = None


@dataclass(frozen=True, slots=True)
class Checked:
    """Where a host stands in the fleet's state as of a run: the run that checked it last
    (its name and start), whether that is the run itself, the newest changes of its state
    [(started, state), ...], oldest first, and how many changes came before those."""
    run: str
    started: str
    here: bool
    history: list = field(default_factory=list)
    earlier: int = 0


@dataclass(frozen=True, slots=True)
class Result:
    """A host's result: its state (report.STATES), the counts of its report's categories (None
    for a host without a usable report), fixable, exit status, why it has no usable report
    (reason), its problems ({check id: Finding}) and repairs (Findings), how many of each kind
    were not kept ({"problem" or "repaired": count}), its report as received, when its checker
    started by its own clock (reported), in the fleet's state, where it stands (checked), the
    categories that count toward its readiness (requires: category ids in the report's order,
    None for the default, the checker's exit status) and its waivers (Waiver's)."""
    host: str
    state: str = "run failed"
    reason: str = ""
    counts: tuple | None = None
    fixable: int | None = None
    exit: int | None = None
    problems: dict = field(default_factory=dict)
    repaired: tuple = ()
    unkept: dict = field(default_factory=dict)
    report: Received | None = None
    reported: str | None = None
    checked: Checked | None = None
    damage: str | None = None  # what fleet.db gave back for it that report.py never writes
    requires: tuple | None = None
    waivers: tuple = ()

    @property
    def waived(self):
        """{check id: its Waiver} of the problems waived as of the run."""
        return {waiver.check: waiver for waiver in self.waivers if waiver.status == "waived"}

    def waivers_in(self, status):
        """The check ids of its waivers in `status` (WAIVER_STATES), in the inventory's order."""
        return [waiver.check for waiver in self.waivers if waiver.status == status]

    @property
    def facts(self):
        """{check id: the facts its report gives} of its problems and repairs."""
        return {finding.check: finding.facts for finding in (*self.problems.values(),
                                                               *self.repaired)
                if finding.facts is not None}

    @property
    def commands(self):
        """{check id: its remedy's command} of its problems that have one."""
        return {check: finding.command for check, finding in self.problems.items()
                if finding.command is not None}


@dataclass(frozen=True, slots=True)
class Run:
    """A run as the history keeps it (history.py's runs table): its name and folder, when it
    started and ended, the inventory's size, Ansible's --limit, whether it ran with --check,
    the controller's user, where it came from and what identifies it."""
    name: str
    started: str
    source: str
    folder: str | None = None
    ended: str | None = None
    inventory: int | None = None
    limit: str | None = None
    check: bool | None = None
    user: str | None = None
    identity: str | None = None
