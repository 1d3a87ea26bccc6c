"""A problem's remedy command as the controller makes it for one host: the catalog's template
(docs/checks.json) with the host's own folders and version put in, under the checker's own
quoting rules (src/checks/remedy.cpp). A command on the page is one an administrator pastes
into a console with their own rights on that host, so it is never taken from a report: a
host's report can only give the values, and a value that a console would not take as it is
gives no command at all.

A value is put in only where the problem's facts give it: a folder where the fact that
names a file in it is a path that the template names (the feature file's "target" is one
`"<Directory>\\ide\\features\\..."` of the template), Brisola's version from the fact
"version". A placeholder that the facts do not fill gives no command.
"""
import functools
import json
import re
from pathlib import Path

CHECKS = Path(__file__).resolve().parent.parent / "docs" / "checks.json"
# What is not the text it seems, in a console or on a page: C0, DEL, C1, and the invisible
# characters that format text or break its line (bidirectional marks, embeddings, overrides
# and isolates, zero-width characters, the byte order mark, the line and paragraph
# separators), as the checker refuses them (src/checks/cmd-quoting.h).
CONTROL = re.compile("[\x00-\x1f\x7f-\x9f\u061c\u200b-\u200f\u2028-\u202e\u2060-\u206f\ufeff]")
FOLDERS = ("<BASE_DIR>", "<JavaHome>", "<Directory>", "<Installation Directory>")
# The fact that holds a path the template names with each folder in it, as the checks give
# them: the feature file's source and target, the gateway's configuration file.
FILLED_BY = {"<BASE_DIR>": "source", "<Directory>": "target", "<Installation Directory>": "path"}
# Brisola's version names its key: it stands between backslashes.
VERSION = "\\<CurrentVersion>\\"
DRIVE = re.compile(r"[A-Za-z]:\\")
DEVICES = ("con", "prn", "aux", "nul", "conin$", "conout$")
# The longest command shown: a longer one is not shown rather than shown cut short.
COMMAND_LIMIT = 4000


def on_local_drive(path):
    """Whether `path` names nothing but a file or folder on a drive: not a network path, nor
    the system's own namespace (\\??\\), nor with a part that is a device's name."""
    if re.match(r"[\\/][\\/]|[\\/]\?\?[\\/]", path):
        return False
    return not any(is_device_name(part) for part in re.split(r"[\\/]", path))


def is_device_name(path):
    """Whether Windows takes `path` for a device rather than a file: \\\\.\\..., \\\\?\\ not
    followed by a drive or UNC, or a device's name (with any extension) as its last part."""
    name = "".join(c.lower() if "A" <= c <= "Z" else c for c in path).replace("/", "\\")
    if name.startswith("\\\\.\\"):
        return True
    if name.startswith("\\\\?\\"):
        rest = name[4:]
        if not (len(rest) >= 2 and "a" <= rest[0] <= "z" and rest[1] == ":") and \
                not rest.startswith("unc\\"):
            return True
    last = name.rpartition("\\")[2]
    if "\\" not in name and len(last) >= 2 and last[1] == ":":
        last = last[2:]
    last = re.split("[.:]", last, maxsplit=1)[0].rstrip(" ")
    return last in DEVICES or (len(last) == 4 and last[:3] in ("com", "lpt") and
                               "1" <= last[3] <= "9")


def stands(value):
    """Whether a console takes `value` as it is between double quotes, and shows it as it runs:
    no quote of its own, no % that it would expand, no control character (CONTROL)."""
    return isinstance(value, str) and '"' not in value and "%" not in value and \
        not CONTROL.search(value)


def stands_as_folder(value):
    """Whether `value` may be put in a command as a folder: it stands, and is a full path on a
    drive (X:\\ first) with no wildcard and no part that names a device."""
    return stands(value) and DRIVE.match(value) is not None and on_local_drive(value) and \
        "*" not in value and "?" not in value


@functools.lru_cache(maxsize=None)
def templates(path=CHECKS):
    """{check id: its command's template} of the catalog; empty when it cannot be read."""
    try:
        checks = json.loads(Path(path).read_bytes())["checks"]
        return {check["id"]: check["command"] for check in checks
                if isinstance(check.get("command"), str) and check["command"]}
    except (OSError, ValueError, KeyError, TypeError, AttributeError):
        return {}


def values(template, facts):
    """{placeholder: its value} for the placeholders of `template` that `facts` fill."""
    found = {}
    version = facts.get("version")
    if VERSION in template and isinstance(version, str) and version:
        found[VERSION] = version
    for argument in re.findall(r'"([^"]*)"', template):
        for folder, name in FILLED_BY.items():
            before, placeholder, after = argument.partition(folder)
            fact = facts.get(name)
            if placeholder and isinstance(fact, str) and \
                    len(fact) > len(before) + len(after) and \
                    fact.startswith(before) and fact.endswith(after):
                found[folder] = fact[len(before):len(fact) - len(after)]
    return found


def made(template, facts):
    """The command of `template` for the host whose problem has `facts`, or None: every
    placeholder filled from the facts, each folder one that stands as a folder, the version
    one that stands, at most COMMAND_LIMIT characters."""
    if not isinstance(facts, dict):
        facts = {}
    filled = values(template, facts)
    if any(placeholder in template and placeholder not in filled
           for placeholder in FOLDERS + (VERSION,)):
        return None
    if not all(stands(value) if placeholder == VERSION else stands_as_folder(value)
               for placeholder, value in filled.items()):
        return None
    # One pass, as the checker's: a value that holds a placeholder's name is not filled again.
    pattern = "|".join(re.escape(placeholder) for placeholder in filled)
    command = re.sub(pattern, lambda found: (f"\\{filled[VERSION]}\\" if found[0] == VERSION
                                             else filled[found[0]]),
                     template) if filled else template
    return command if len(command) <= COMMAND_LIMIT else None


def command(check, facts, catalog=None):
    """The command of check `check`'s remedy for the host whose problem has `facts`, as the
    controller makes it; None when the catalog gives none or the facts make none."""
    template = (templates() if catalog is None else catalog).get(check)
    return made(template, facts) if template else None
