#!/usr/bin/env python3
"""The remedy commands that the fleet page shows (fleet/commands.py): made on the controller
from the catalog's template and the host's facts, under the checker's quoting rules, never
taken from a report.

    check_fleet_commands.py [PROGRAM]

With PROGRAM, the Linux build of the checker, also runs it with -j on every scenario
(tests/scenarios): for each problem in its reports, the controller makes the same command as
the checker, from the problem's facts alone; or none where the checker's still holds a
placeholder, for a folder that the run did not read, or where a value that it names is one
that the controller's rules refuse (a checker built before them gives a command there).
"""
import copy
import json
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "fleet"))
sys.path.insert(0, str(ROOT / "tests"))
import commands  # noqa: E402
import run_scenarios  # noqa: E402

FEATURE = "ide.feature.com-veltrane-qix.default-ini"
TAIL = "\\ide\\features\\com-veltrane-qix\\default.ini"
SOURCE_TAIL = "\\etc\\Brisola" + TAIL


def feature(folder, base="C:\\Marrowind"):
    return {"target": folder + TAIL, "source": base + SOURCE_TAIL}


def copied(folder, base="C:\\Marrowind"):
    return (f'if not exist "{folder}{TAIL}" copy "{base}{SOURCE_TAIL}" "{folder}{TAIL}"')


REGISTER = ('for %I in ("<Brisola\'s folder>\\.") do reg add "HKLM\\SOFTWARE\\Veltrane\\Brisola '
            'for Windows\\{}\\install" /v Directory /d "%~fI" /f /reg:32')
REWRITE = 'attrib -h "{0}\\bin\\tollancli.ini" & attrib -r "{0}\\bin\\tollancli.ini"'

# Check, its problem's facts, the command the page may show (None: none).
CASES = [
    ("jdk.path", {}, "rundll32 sysdm.cpl,EditEnvironmentVariables"),
    ("jdk.path", {"path": '" & rd /s /q C:\\ & "'}, "rundll32 sysdm.cpl,EditEnvironmentVariables"),
    ("jdk.version", {"version": "1.1.5"}, None),  # the catalog gives no command
    ("no.such-check", {"path": "C:\\x"}, None),
    (FEATURE, feature("C:\\Program Files (x86)\\R&D ^Brisola"),
     copied("C:\\Program Files (x86)\\R&D ^Brisola")),
    (FEATURE, feature("d:\\"), copied("d:\\")),
    (FEATURE, feature("C:\\\u00c9diteur \u6587"), copied("C:\\\u00c9diteur \u6587")),
    # Folders that a console would not take as they are, or that are no folder of a drive.
    (FEATURE, feature('C:\\x" & rd /s /q C:\\ & "'), None),
    (FEATURE, feature("C:\\%PATH%"), None),
    (FEATURE, feature("C:\\a\rb"), None),
    (FEATURE, feature("C:\\a\x7fb"), None),
    (FEATURE, feature("C:\\a\x85b"), None),
    (FEATURE, feature("C:\\a\u202eini.b"), None),
    (FEATURE, feature("C:\\a\u2066b\u2069"), None),
    (FEATURE, feature("C:\\a\u200bb"), None),
    (FEATURE, feature("C:\\a\u200eb"), None),
    (FEATURE, feature("C:\\a\ufeffb"), None),
    (FEATURE, feature("C:\\a\u061cb"), None),
    (FEATURE, feature("C:\\a\u2028b"), None),
    (FEATURE, feature("C:\\a\u2060b"), None),
    (FEATURE, feature("C:\\a\u206fb"), None),
    (FEATURE, feature("C:\\a\u00adb"), copied("C:\\a\u00adb")),  # as the checker
    (FEATURE, feature("\\\\server\\share\\Brisola"), None),
    (FEATURE, feature("\\\\?\\C:\\Brisola"), None),
    (FEATURE, feature("Brisola"), None),
    (FEATURE, feature("C:Brisola"), None),
    (FEATURE, feature("C:\\x\\nul"), None),
    (FEATURE, feature("C:\\x\\COM1.dir"), None),
    (FEATURE, feature("C:\\x\\conout$"), None),
    (FEATURE, feature("C:\\x\\console"), copied("C:\\x\\console")),
    (FEATURE, feature("C:\\nul\\x"), None),
    (FEATURE, feature("C:\\x\\aux.d\\y"), None),
    (FEATURE, feature("C:\\x/lpt1 /y"), None),
    (FEATURE, feature("C:\\x*"), None),
    (FEATURE, feature("C:\\x?y"), None),
    (FEATURE, feature("C:\\x\\..\\y"), copied("C:\\x\\..\\y")),
    (FEATURE, feature("C:\\x", base="C:\\y\\nul .txt"), None),
    (FEATURE, feature("C:\\x", base="\u202eC:\\y"), None),
    # Facts that do not give the folders: no command.
    (FEATURE, {"target": "C:\\x" + TAIL}, None),
    (FEATURE, {"target": "C:\\x\\other.ini", "source": "C:\\y" + SOURCE_TAIL}, None),
    (FEATURE, {"target": TAIL, "source": "C:\\y" + SOURCE_TAIL}, None),
    (FEATURE, {"target": 5, "source": "C:\\y" + SOURCE_TAIL}, None),
    (FEATURE, [], None),
    # A value that holds a placeholder's name is put in as it is, not filled again.
    (FEATURE, feature("C:\\<BASE_DIR>"), copied("C:\\<BASE_DIR>")),
    ("ide.directory", {"version": "2.0", "folder": "C:\\Brisola"}, REGISTER.format("2.0")),
    ("ide.directory", {"version": "2.0 \u00e9"}, REGISTER.format("2.0 \u00e9")),
    ("ide.directory", {"version": '2" /f & rd /s /q C:\\ & "'}, None),
    ("ide.directory", {"version": "2%x%"}, None),
    ("ide.directory", {"version": "2\u202e"}, None),
    ("ide.directory", {"version": "2\u2029"}, None),
    ("ide.directory", {"version": "2\x9b"}, None),
    ("ide.directory", {"version": ""}, None),
    ("ide.directory", {"folder": "C:\\Brisola"}, None),
    ("gateway.config.rewrite", {"path": "C:\\Tollan\\bin\\tollancli.ini"},
     REWRITE.format("C:\\Tollan")),
    ("gateway.config.rewrite", {"path": "C:\\Tollan\\bin\\tollancli.ini\u202e"}, None),
    ("gateway.config.rewrite", {"path": "\\\\.\\pipe\\bin\\tollancli.ini"}, None),
    # Longer than the page shows: not cut short, not shown.
    (FEATURE, feature("C:\\" + "x" * 2000), None),
]

# The gateway's folder, and whether a command may name it, as the checker has it.
GATEWAY_FOLDERS = [("C:\\Tollan", True), ("z:\\Tollan\\", True), ("C:\\", True),
                   ("\\\\.\\pipe\\prereq", False), ("\\\\server\\share", False),
                   ("\\\\server\\share\\Tollan", False), ("//server/share", False),
                   ("\\\\localhost\\pipe\\prereq", False),
                   ("\\\\?\\GLOBALROOT\\Device\\HarddiskVolume1\\Tollan", False),
                   ("\\\\.\\PhysicalDrive0", False), ("\\\\?\\C:\\Tollan", False),
                   ("\\??\\C:\\Tollan", False), ("C:\\Tollan\\NUL", False),
                   ("C:\\com1\\Tollan", False), ("C:\\Tollan\\con.txt", False),
                   ("C:\\Tollan\\lpt1 ", False), ("Tollan", False), ("..\\Tollan", False),
                   ("\\Tollan", False), ("C:Tollan", False), ("C:", False), ("C:/Tollan", False),
                   ("1:\\Tollan", False), ("C:\\Tol*an", False), ("C:\\Tollan?", False)]
# Characters a value may not hold, and neighbours of theirs that it may.
REFUSED = [0x0000, 0x0009, 0x001F, 0x0022, 0x0025, 0x007F, 0x0080, 0x0085, 0x009F, 0x061C,
           0x200B, 0x200C, 0x200D, 0x200E, 0x200F, 0x2028, 0x2029, 0x202A, 0x202B, 0x202C,
           0x202D, 0x202E, 0x2060, 0x2066, 0x2067, 0x2068, 0x2069, 0x206F, 0xFEFF]
TAKEN = [0x0020, 0x0026, 0x0028, 0x005E, 0x00A0, 0x00E9, 0x061B, 0x061D, 0x200A, 0x2010,
         0x2027, 0x202F, 0x205F, 0x2070, 0x20AC, 0xFEFE, 0xFF01, 0x1F600]

DEVICES = ["CON", "nul", "C:\\Tollan\\bin\\NUL", "c:\\x\\com1.ini", "C:\\x\\LPT9", "c:aux",
           "C:\\x\\nul .txt", "C:\\x\\CONOUT$", "C:\\x\\com1:", "\\\\.\\C:\\x", "\\\\.\\pipe\\x",
           "//./PhysicalDrive0", "\\\\?\\pipe\\x", "prn.dat", "C:/Tollan/bin/Conin$"]
FILES = ["C:\\Tollan\\bin\\tollancli.ini", "C:\\x\\com10", "C:\\x\\com0", "C:\\x\\console",
         "C:\\nul\\tollancli.ini", "\\\\?\\C:\\x", "\\\\?\\UNC\\server\\share\\x",
         "\\\\server\\share\\nulls", "C:\\x\\lpt", "", "C:\\x\\\u0130con"]


def refused(template, facts):
    """Whether a value that `facts` give for `template` is one that the controller refuses."""
    return not all(commands.stands(value) if placeholder == commands.VERSION else
                   commands.stands_as_folder(value)
                   for placeholder, value in commands.values(template, facts).items())


def checker_commands(program):
    """The failures, and how many commands the checker and the controller both made, over
    every problem of the scenarios' reports."""
    failures, same = [], 0
    for folder in sorted(path for path in (ROOT / "tests" / "scenarios").iterdir()
                         if path.is_dir()):
        scenario = copy.copy(run_scenarios.Scenario(folder))
        scenario.args = scenario.args + ["-j"]
        with tempfile.TemporaryDirectory(prefix="prereq-commands-") as work:
            work = Path(work)
            out, _ = run_scenarios.run_native(program, scenario, work,
                                              run_scenarios.prepare_drives(scenario, work))
        try:
            report = json.loads(out)
        except ValueError:
            continue  # a run that writes no report (-h, a malformed export)
        for section in report["sections"]:
            for check in section["checks"]:
                if "remedy" not in check:
                    continue
                made, given = commands.command(check["id"], check.get("facts")), \
                    check["remedy"]["command"]
                unread = given is not None and any(folder in given
                                                   for folder in commands.FOLDERS)
                if made != given and not (made is None and (unread or refused(
                        commands.templates()[check["id"]], check.get("facts") or {}))):
                    failures.append(f"{folder.name}: {check['id']}: the checker made "
                                    f"{check['remedy']['command']!r}, the controller {made!r}")
                same += made is not None
    return failures, same


def main():
    failures = []
    for check, facts, expected in CASES:
        got = commands.command(check, facts)
        if got != expected:
            failures.append(f"{check} {facts!r}:\n  made {got!r}\n  expected {expected!r}")
    for folder, named in GATEWAY_FOLDERS:
        made = commands.command("gateway.config.rewrite",
                                {"path": folder + "\\bin\\tollancli.ini"})
        if made != (REWRITE.format(folder) if named else None):
            failures.append(f"the gateway's folder {folder!r}: {made!r}")
    for code in REFUSED + TAKEN:
        if commands.stands(f"C:\\Tollan{chr(code)}\\bin") != (code in TAKEN):
            failures.append(f"U+{code:04X}: taken {code in TAKEN}, not so by the controller")
    for path in DEVICES + FILES:
        if commands.is_device_name(path) != (path in DEVICES):
            failures.append(f"{path!r}: a device name: {commands.is_device_name(path)}")
    # Every placeholder of the catalog is one the controller fills from the facts.
    catalog = json.loads((ROOT / "docs" / "checks.json").read_text(encoding="utf-8"))
    names = {placeholder["name"] for placeholder in catalog["placeholders"]}
    if names != set(commands.FOLDERS):
        failures.append(f"the catalog's placeholders {sorted(names)}, the controller's "
                        f"{sorted(commands.FOLDERS)}")
    same = 0
    if len(sys.argv) > 1:
        found, same = checker_commands(Path(sys.argv[1]))
        failures += found
    if failures:
        sys.exit("FAIL: " + "\n".join(failures))
    print(f"fleet commands ok: {len(CASES) + len(GATEWAY_FOLDERS)} commands, "
          f"{len(REFUSED + TAKEN)} characters, {len(DEVICES + FILES)} device names"
          + (f", {same} commands of the checker's reports made alike" if same else ""))


if __name__ == "__main__":
    main()
