#!/usr/bin/env python3
"""Tries the remedies of docs/checks.json on the scenario fixtures: each remedy that changes a
file, a registry value or a variable is applied, as its words give it, to a copy of a
scenario that shows its problem, and the checker must then find that check sound.

    check_remedies.py PROGRAM

A command is applied as Windows would: `reg add` (through the for loop that gives it a
folder's full path) adds the value in an export read after the scenario's own, `copy` (when
the target is not there) and `attrib` act on the drive tree; the command that opens the
Environment Variables dialog does nothing by itself, and the variable is then changed as the
remedy's words say. The lines for the client configuration go where the case says. A name in angle brackets is read from the registry
value that docs/checks.json gives for it, or, for what only the administrator knows (a
server's name), given by the case. Remedies that only an installer carries out are listed as
such; notes ask for nothing.
"""
import copy
import json
import re
import shutil
import stat
import subprocess
import sys
import tempfile
from pathlib import Path

from run_scenarios import Scenario, prepare_drives, run_native

ROOT = Path(__file__).resolve().parent.parent
SCENARIOS = ROOT / "tests" / "scenarios"
SAMPLE = ROOT / "examples" / "workstation"
CATALOG = json.loads((ROOT / "docs" / "checks.json").read_text(encoding="utf-8"))
DIALOG = "rundll32 sysdm.cpl,EditEnvironmentVariables"
PLACEHOLDER = re.compile(r"<[^<>\\]+>")
SOUND = ("ok", "repaired")


def lines_of(text):
    return text.split("\n")


def below_client(lines, new):
    at = next(i for i, line in enumerate(lines) if line.startswith("Client"))
    return lines[:at + 1] + new + lines[at + 1:]


def appended(lines, new):
    return lines + new


def max_servers_set(lines, new):
    """The last MaxServers line in the key's form replaced, as the remedy says."""
    found = [i for i, line in enumerate(lines) if re.match(r"\s*MaxServers\s*=\s*[-+]?\d", line)]
    if not found:
        return below_client(lines, new)
    return lines[:found[-1]] + new + lines[found[-1] + 1:]


def sna_replaced(lines, new):
    return [new[0] if line.startswith("   Protocol = SNA") else line for line in lines]


def server_count(config):
    return str(sum(line.startswith("Server") for line in lines_of(config)))


# Remedies in words: what they change, done by hand.
def write_sound_configuration(run, entry):
    target = run.path(run.resolve(r"<Installation Directory>\bin\tollancli.ini", {}))
    target.parent.mkdir(parents=True, exist_ok=True)
    # From a workstation whose report finds it OK.
    shutil.copyfile(SCENARIOS / "sound-workstation" / "drives" / "c" / "Tollan" / "bin" /
                    "tollancli.ini", target)


def drop_wendix20(run, entry):
    entries = run.env.get("CLASSPATH", "").split(";")
    run.env["CLASSPATH"] = ";".join(e for e in entries if "wendix20" not in e.lower())


def add_entry(run, entry):
    """The path that the remedy names added to the variable it names, as one more entry."""
    match = re.match(r"Add `([^`]+)`, the path that the report names, to the system variable "
                     r"(\w+)\.", entry["remedy"])
    path, name = run.resolve(match.group(1), {}), match.group(2)
    run.env[name] = run.env[name] + ";" + path if run.env.get(name) else path


SERVER = {"<server name>": "TOLLANC", "<the server's host name>": "tollanc.corp.example",
          "<its port>": "2006"}

# Check id, the scenario that shows its problem, how the lines for the client configuration
# (or a remedy in words) are applied, values for names that no registry value gives, and the
# arguments of the run (-j is added).
CASES = [
    ("jdk.classpath", "bad-input-wildcard-paths", add_entry, {}, ["-b"]),
    ("jdk.path", "bad-input-wildcard-paths", add_entry, {}, ["-b"]),
    ("jdk.lib", "bad-input-wildcard-paths", add_entry, {}, ["-b"]),
    ("jdk.lib", "base-level-3-packages-empty", add_entry, {}, ["-b"]),
    ("jdk.include", SAMPLE, add_entry, {}, ["-b"]),
    ("jdk.include", "base-level-20-one-package-missing", add_entry, {}, ["-b"]),
    ("ide.directory", "ide-without-directory", None, {"<Brisola's folder>": r"D:\Brisola"},
     ["-b"]),
    ("ide.directory", "ide-without-install-key", None, {"<Brisola's folder>": "D:\\Brisola\\"},
     ["-b"]),
] + [(check["id"], "ide-features-all-missing", None, {}, ["-b"])
     for check in CATALOG["checks"] if check["id"].startswith("ide.feature.")] + [
    ("ide.feature.qix-samples-parrow.default-ini", SAMPLE, None, {}, ["-b"]),
    ("ide.feature.qix-samples-parrow.projects-dat", SAMPLE, None, {}, ["-b"]),
    ("gateway.classpath.dnmclient", "bad-input-wildcard-paths", add_entry, {}, ["-b"]),
    ("gateway.classpath.dnmserver", SAMPLE, add_entry, {}, ["-b"]),
    ("gateway.classpath.dnmserver", "gateway-version-2-upper-case-directory", add_entry, {}, ["-b"]),
    ("gateway.config.file", "clientconfig-missing", write_sound_configuration, {}, ["-b"]),
    ("gateway.config.dce-cell-directory", SAMPLE, below_client, {}, ["-b"]),
    ("gateway.config.dce-cell-directory", "clientconfig-fix-both-repairs", below_client, {},
     ["-b"]),
    ("gateway.config.servers", "clientconfig-empty-file", appended, SERVER, ["-b"]),
    ("gateway.config.max-servers", "clientconfig-fix-both-repairs", max_servers_set,
     {"<the number of Server definitions>": server_count}, ["-b"]),
    ("gateway.config.rewrite", "clientconfig-fix-read-only", None, {}, ["-b", "-f"]),
    ("gateway.sna-netharbor", "gateway-sna-netharbor-missing", sna_replaced, {}, ["-b"]),
    ("environment.kestrin20", "base-level-20-one-package-missing", add_entry, {}, ["-b"]),
    ("environment.kestrin20", "ide-features-all-missing", add_entry, {}, ["-b"]),
    ("environment.wendix20", SAMPLE, drop_wendix20, {}, ["-b"]),
    ("environment.wendix20", "ide-version-1", drop_wendix20, {}, ["-b"]),
]

# Remedies that install or reinstall a product: nothing a fixture can show but the installed
# product itself.
INSTALLERS = {
    "base-product.installed", "base-product.version", "packages.key", "packages.key-sdk",
    "packages.server", "packages.server-sdk", "packages.adapter-runtime",
    "packages.adapter-sdk", "jdk.installed", "jdk.version", "jdk.classes-zip",
    "netharbor.installed", "netharbor.version", "ide.installed", "ide.version",
    "gateway.installed", "gateway.version",
}


def read_registry(paths):
    """The string values of registry exports: {key in lower case: {name in lower case: value}}."""
    keys = {}
    values = None
    for path in paths:
        data = path.read_bytes()
        text = data.decode("utf-16") if data[:2] == b"\xff\xfe" else data.decode("cp1252")
        for line in text.splitlines():
            if line.startswith("[") and line.rstrip().endswith("]"):
                values = keys.setdefault(line.strip()[1:-1].lower(), {})
                continue
            match = re.match(r'^(?:"((?:[^"\\]|\\.)*)"|(@))="((?:[^"\\]|\\.)*)"\s*$', line)
            if match and values is not None:
                name = re.sub(r"\\(.)", r"\1", match.group(1) or "")
                values[name.lower()] = re.sub(r"\\(.)", r"\1", match.group(3))
    return keys


class Run:
    """A scenario copied to a scratch folder, to apply a remedy to and run."""

    def __init__(self, scenario, work):
        self.scenario = copy.copy(scenario)
        self.work = work
        self.env = dict(scenario.env)
        self.drives = prepare_drives(scenario, work)
        self.exports = ([scenario.registry] if scenario.registry.exists() else []) + \
            list(scenario.more_registry)
        self.registry = read_registry(self.exports)

    def value(self, key, name):
        """A registry value, its key given as docs/checks.json writes it (HKLM\\...)."""
        parts = key.replace("HKLM\\", "HKEY_LOCAL_MACHINE\\", 1).split("\\")
        path = []
        for part in parts:
            if part == "<CurrentVersion>":
                part = self.registry.get("\\".join(path).lower(), {}).get("currentversion")
                if part is None:
                    return None
            path.append(part)
        return self.registry.get("\\".join(path).lower(), {}).get(name.lower())

    def path(self, windows_path):
        """Where a Windows path lies in the drive tree; each part found regardless of case."""
        drive, _, rest = windows_path.partition(":")
        place = self.drives
        for part in [drive.lower()] + [p for p in re.split(r"[\\/]", rest) if p]:
            same = [child for child in place.iterdir()
                    if child.name.lower() == part.lower()] if place.is_dir() else []
            place = same[0] if same else place / part
        return place

    def resolve(self, text, given):
        """`text` with its names in angle brackets replaced by their values."""
        names = {p["name"]: self.value(p["key"], p["value"]) for p in CATALOG["placeholders"]}
        names.update(given)

        def one(match):
            name = match.group(0)
            if name == "<CurrentVersion>" or names.get(name) is None:
                return name
            return names[name]

        resolved = PLACEHOLDER.sub(one, text)
        unknown = [n for n in PLACEHOLDER.findall(resolved) if n != "<CurrentVersion>"]
        if unknown:
            raise ValueError(f"neither the registry nor the case gives {', '.join(unknown)}")
        return resolved

    def command(self, command, given):
        """Does what the cmd.exe command does to the workstation."""
        if command == DIALOG:
            return
        if match := re.fullmatch(r'for %I in \("([^"]*)\\\."\) do reg add "HKLM\\([^"]+)" '
                                 r'/v (\w+) /d "%~fI" /f /reg:32', command):
            folder, key, name = match.groups()
            # %~fI: the folder's full path, without a trailing backslash.
            data = self.resolve(folder, given).rstrip("\\")
            key = key.split("\\")
            if "<CurrentVersion>" in key:
                at = key.index("<CurrentVersion>")
                key[at] = self.value("HKLM\\" + "\\".join(key[:at]), "CurrentVersion")
            export = self.work / "registry.remedy.reg"
            data = data.replace("\\", "\\\\")
            export.write_text(f'REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\{chr(92).join(key)}]\n'
                              f'"{name}"="{data}"\n', encoding="cp1252")
            self.exports.append(export)
        elif match := re.fullmatch(r'if not exist "([^"]+)" copy "([^"]+)" "\1"', command):
            target, source = (self.path(self.resolve(p, given)) for p in match.groups())
            if not target.exists():
                shutil.copyfile(source, target)
        elif match := re.fullmatch(r'attrib -h "([^"]+)" & attrib -r "\1"', command):
            file = self.path(self.resolve(match.group(1), given))
            file.chmod(file.stat().st_mode | stat.S_IWUSR)
        else:
            raise ValueError(f"no way known to apply {command!r}")

    def configuration(self, edit, lines, given):
        file = self.path(self.resolve(r"<Installation Directory>\bin\tollancli.ini", given))
        text = file.read_bytes().decode("cp1252").replace("\r\n", "\n")
        given = {name: value(text) if callable(value) else value for name, value in given.items()}
        new = [self.resolve(line, given) for line in lines]
        file.write_bytes("\r\n".join(edit(lines_of(text), new)).encode("cp1252"))

    def outcome(self, program, args, check_id):
        self.scenario.env = dict(self.env)
        self.scenario.args = args + ["-j"]
        self.scenario.registry = self.exports[0] if self.exports else self.work / "none"
        self.scenario.more_registry = self.exports[1:]
        out, _ = run_native(program, self.scenario, self.work, self.drives)
        checks = [check for section in json.loads(out)["sections"]
                  for check in section["checks"]]
        return next((check["outcome"] for check in checks if check["id"] == check_id), None)


def try_case(program, case):
    check_id, folder, edit, given, args = case
    folder = folder if isinstance(folder, Path) else SCENARIOS / folder
    entry = next(check for check in CATALOG["checks"] if check["id"] == check_id)
    with tempfile.TemporaryDirectory(prefix="prereq-remedy-") as scratch:
        before = Run(Scenario(folder), Path(scratch)).outcome(program, args, check_id)
    if before in SOUND or before is None:
        return f"the scenario does not show the problem: {check_id} is {before}"
    with tempfile.TemporaryDirectory(prefix="prereq-remedy-") as scratch:
        run = Run(Scenario(folder), Path(scratch))
        try:
            if entry["command"]:
                run.command(entry["command"], given)
            if entry["configLines"]:
                run.configuration(edit, entry["configLines"], given)
            elif edit:
                edit(run, entry)
        except (ValueError, OSError, StopIteration) as error:
            return f"the remedy cannot be applied: {error!r}"
        after = run.outcome(program, args, check_id)
    return None if after in SOUND else f"after the remedy {check_id} is {after}"


def main():
    program = Path(sys.argv[1]).resolve()
    tried = {case[0] for case in CASES}
    problems = []
    for check in CATALOG["checks"]:
        changes = check["command"] or check["configLines"]
        if check["remedy"] is None:
            continue
        if check["id"] not in tried and check["id"] not in INSTALLERS:
            problems.append(f"{check['id']}: its remedy is not tried, nor an installer's")
        if changes and check["id"] in INSTALLERS:
            problems.append(f"{check['id']}: its remedy changes a file or value, but is listed "
                            "as an installer's")
    for case in CASES:
        failure = try_case(program, case)
        name = case[1] if isinstance(case[1], str) else case[1].name
        print(f"{'FAIL' if failure else 'ok  '} {case[0]} on {name}")
        if failure:
            problems.append(f"{case[0]} on {name}: {failure}")
    for problem in problems:
        print(problem)
    print(f"{len(CASES)} remedies tried, {len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
