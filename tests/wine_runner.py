"""The scenario runner's Wine mode: the Windows build, prereq.exe, on the same scenarios.

One private Wine prefix, with its own server, serves a whole test run. It is made by
wineboot (about ten seconds), or copied from a prefix that wineboot made before (make-template
below; its large files, the system's DLLs and code pages, which Wine never writes, are linked
rather than copied); then its registry files are saved, and put back before each scenario, so
that no key of one scenario is seen by the next. Deleting the keys instead is no good: once
an environment setting of about a thousand characters is in the registry, Wine's own reg
crashes.

For each scenario the server starts on those registry files (a session: about a second and a
half with the import and the stop, most of it Wine's services starting), and every run of
the scenario, the text report and the -j one, runs in that session:
  - registry.reg is imported with Wine's reg into the 32-bit registry view, where the
    checker reads HKEY_LOCAL_MACHINE\\SOFTWARE, after Wine's own system environment
    settings are deleted (registry_import says why); then any further exports in order,
    those in the same view and encoding in the same import.
    An export of a 64-bit registry, one that holds SOFTWARE\\WOW6432Node, goes into the
    64-bit view instead, so that Wine's own redirection shows the checker that subtree;
  - each drive folder is linked as that drive in the prefix's dosdevices. Drive c stays
    Wine's own, since Wine runs from its windows folder: the entries of the scenario's c
    folder are linked into it instead (a scenario cannot have the few that Wine needs), and
    anything the run leaves at the top of C:\\ is moved into the scenario's c folder to be
    compared;
  - the program runs from a batch file that first empties the environment and then sets
    the scenario's, because Wine fills a program's environment from the registry's
    environment settings, over whatever the runner passes;
  - standard output is compared with carriage returns removed: the Windows program writes
    its lines in text mode.
"""

import argparse
import contextlib
import os
import shutil
import struct
import subprocess
import sys
import tempfile
from pathlib import Path

REGISTRY_FILES = ("system.reg", "user.reg", "userdef.reg")
# Files of a template prefix that a copy links to instead of copying: Wine only reads them.
READ_ONLY_SUFFIXES = (".dll", ".exe", ".nls", ".sys", ".drv", ".ocx", ".acm", ".cpl", ".tlb",
                      ".ds")
# Folders of C:\ that Wine itself runs from or writes to during a run; the others (Program
# Files, say) can give way to a scenario's.
WINE_OWN = ("windows", "users", "programdata")
SYSTEM_ENVIRONMENT = (r"HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Control\Session Manager"
                      r"\Environment")


class WineError(Exception):
    """The scenario cannot be set up under Wine."""


def windows_path(path):
    """The path under Wine's drive z, which is the root of the file system."""
    return "Z:" + str(Path(path).resolve()).replace("/", "\\")


def quote_argument(argument):
    """One argument as the C runtime splits it back out of a command line in a batch file."""
    if '"' in argument:
        raise WineError(f"cannot pass an argument with a double quote under Wine: {argument}")
    # Backslashes before the closing quote are doubled so that they stay backslashes.
    trailing = len(argument) - len(argument.rstrip("\\"))
    return '"' + argument.replace("%", "%%") + "\\" * trailing + '"'


def batch_file(program, env, args, names_file, inherit=()):
    """A batch file that runs `program` with exactly the environment `env`, and the variables
    named in `inherit` as Wine sets them for the program's architecture."""
    names = windows_path(names_file)
    keep = "".join(f'if /i not "%%n"=="{name}" ' for name in inherit)
    # A path with a backslash first and no drive is on the current drive, which on Linux
    # stands for drive c.
    lines = ["@echo off",
             "cd /d C:\\",
             f'set >"{names}"',
             f'for /f "usebackq delims==" %%n in ("{names}") do {keep}set "%%n="']
    for name, value in env.items():
        lines.append(f'set "{name}={value.replace("%", "%%")}"')
    lines.append(" ".join([quote_argument(windows_path(program))] +
                          [quote_argument(a) for a in args]))
    return "".join(line + "\r\n" for line in lines).encode("latin-1")


def read_differences(listing):
    """The groups of a wine.differences file: (reasons, lines of expected.out, lines that Wine
    prints in their place)."""
    groups = []
    text = listing.read_text(encoding="latin-1")
    for number, line in enumerate(text.removesuffix("\n").split("\n"), 1):
        kind, rest = line[:1], line[1:]
        if kind == "#":
            if not groups or groups[-1][1]:
                groups.append(([], [], []))
            groups[-1][0].append(rest.strip())
        elif kind in ("-", "+"):
            if not groups or (kind == "-" and groups[-1][2]):
                raise WineError(f"{listing.name}:{number}: each group of lines begins with "
                                "a # line that says why they differ")
            if kind == "+" and not groups[-1][1]:
                raise WineError(f"{listing.name}:{number}: + line before any - line")
            groups[-1][1 if kind == "-" else 2].append(rest)
        elif line.strip():
            raise WineError(f"{listing.name}:{number}: a line begins with #, - or +")
    if any(not removed for _, removed, _ in groups):
        raise WineError(f"{listing.name}: a reason without lines")
    return groups


def difference_listings(folder, program):
    """The scenario's wine.differences, and for a 32-bit `program` then its
    wine-x86.differences, those that exist."""
    listings = [folder / "wine.differences"]
    if is_32_bit(program):
        listings.append(folder / "wine-x86.differences")
    return [listing for listing in listings if listing.exists()]


def expected_under_wine(folder, expected, program):
    """`expected` (standard output, carriage returns removed) with the scenario's
    wine.differences applied, and for a 32-bit `program` then its wine-x86.differences; each
    group must apply somewhere."""
    lines = expected.decode("latin-1").split("\n")
    for listing in difference_listings(folder, program):
        lines = apply_differences(listing, lines)
    return "\n".join(lines).encode("latin-1")


def wine_replacements(folder, program):
    """The groups of the scenario's differences for `program`, each as (lines as the Linux
    build prints them, lines that Wine prints in their place)."""
    return [(removed, added) for listing in difference_listings(folder, program)
            for _, removed, added in read_differences(listing)]


def apply_differences(listing, lines):
    """`lines` with each group of `listing` applied."""
    for _, removed, added in read_differences(listing):
        result, i, found = [], 0, False
        while i < len(lines):
            if lines[i:i + len(removed)] == removed:
                result += added
                i += len(removed)
                found = True
            else:
                result.append(lines[i])
                i += 1
        if not found:
            raise WineError(f"{listing.name} lists lines that expected.out does not hold: " +
                            " | ".join(removed))
        lines = result
    return lines


def import_view(export):
    """The registry view that reg imports `export` into: the 64-bit one for an export of a
    64-bit registry, as it was taken."""
    data = export.read_bytes()
    text = data.decode("utf-16-le" if data.startswith(b"\xff\xfe") else "latin-1")
    return "/reg:64" if "\\wow6432node\\" in text.lower() else "/reg:32"


def registry_import(registry):
    """What to import for the scenario's registry: its export, after a line that deletes the
    system environment key. Wine fills that key with settings of its own each time its
    server starts, and the checker reports the key's values, or its absence, in the debug
    dump: as on Linux, it must hold the scenario's settings and nothing else."""
    deletion = f"[-{SYSTEM_ENVIRONMENT}]"
    if not registry.exists():
        return f"REGEDIT4\r\n\r\n{deletion}\r\n".encode("latin-1")
    data = registry.read_bytes()
    encoding = "utf-16-le" if data.startswith(b"\xff\xfe") else "latin-1"
    text = data.decode(encoding)
    header_end = text.find("\n") + 1
    if header_end == 0:
        raise WineError("registry.reg has nothing after its header")
    return (text[:header_end] + deletion + "\r\n" + text[header_end:]).encode(encoding)


def registry_imports(scenario, folder):
    """The exports to import for `scenario`, as (file name, export, view): first its
    registry.reg after the deletion of registry_import, then its further exports, written to
    `folder`. An export in the same view and encoding as the one before it joins that one's
    file, without its header line: reg imports a file in one go."""
    encoded = registry_import(scenario.registry)
    view = import_view(scenario.registry) if scenario.registry.exists() else "/reg:32"
    imports = [[scenario.registry.name, encoded, view, encoded.startswith(b"\xff\xfe")]]
    for export in scenario.more_registry:
        data, view = export.read_bytes(), import_view(export)
        wide = data.startswith(b"\xff\xfe")
        last = imports[-1]
        if (view, wide) == (last[2], last[3]):
            line_end = "\n".encode("utf-16-le" if wide else "latin-1")
            header = data.find(line_end)
            if header >= 0 and (not wide or header % 2 == 0):
                joined = data[header + len(line_end):]
                last[0] += " and " + export.name
                last[1] += (b"\r\0\n\0" if wide else b"\r\n") + joined
                continue
        imports.append([export.name, data, view, wide])
    result = []
    for number, (names, data, view, _) in enumerate(imports):
        copy = folder / f"import-{number}.reg"
        copy.write_bytes(data)
        result.append((names, copy, view))
    return result


def make_template(wine, folder):
    """Makes a prefix in `folder` (emptied first) for WinePrefix to copy from."""
    shutil.rmtree(folder, ignore_errors=True)
    Path(folder).mkdir(parents=True)
    with WinePrefix(wine, None, root=Path(folder)) as prefix:
        prefix.keep = True


def is_32_bit(program):
    """Whether `program` is a 32-bit Windows executable (PE32, not PE32+)."""
    with open(program, "rb") as file:
        data = file.read(4096)
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    return struct.unpack_from("<H", data, pe + 24)[0] == 0x10B


class WinePrefix:
    """A private Wine prefix for one test run; use it in a with statement."""

    def __init__(self, wine, program, template=None, root=None):
        """A prefix for running `program`: made by wineboot, or copied from `template`, a
        folder that make_template made. `root` keeps it in that folder instead of a
        temporary one."""
        self.wine = shutil.which(wine) or wine
        self.wineserver = (shutil.which("wineserver", path=str(Path(self.wine).parent)) or
                           shutil.which("wineserver") or "wineserver")
        self.program = Path(program).resolve() if program else None
        self.template = Path(template) if template else None
        self.keep = False
        self.root = root or Path(tempfile.mkdtemp(prefix="prereq-wine-"))
        self.prefix = self.root / "prefix"
        self.drive_c = self.prefix / "drive_c"
        self.held = self.root / "held"
        self.env = {
            "WINEPREFIX": str(self.prefix),
            "WINEDEBUG": "-all",
            # Neither Mono nor Gecko: wineboot would try to install them.
            "WINEDLLOVERRIDES": "mscoree,mshtml=",
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": os.environ.get("HOME", str(self.root)),
            # Unix file names in UTF-8, whatever the caller's locale.
            "LANG": "C.UTF-8",
        }

    def __enter__(self):
        try:
            if self.template and (self.template / "prefix" / "system.reg").exists():
                self._copy_template()
            else:
                if self.template:
                    raise WineError(f"no prefix in {self.template}: make it with "
                                    "wine_runner.py make-template")
                self._quiet([self.wine, "wineboot", "-i"], timeout=300)
                self._stop_server()
            for name in REGISTRY_FILES:
                if not (self.prefix / name).exists():
                    raise WineError(f"wineboot made no {name} in {self.prefix}")
                shutil.copy2(self.prefix / name, self.root / name)
            self.wine_c_entries = set(os.listdir(self.drive_c))
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def __exit__(self, *exception):
        self._stop_server()
        if not self.keep:
            shutil.rmtree(self.root, ignore_errors=True)

    def _copy_template(self):
        source = self.template / "prefix"

        def copy(from_path, to_path):
            if from_path.lower().endswith(READ_ONLY_SUFFIXES):
                os.link(from_path, to_path)
            else:
                shutil.copy2(from_path, to_path)
        shutil.copytree(source, self.prefix, symlinks=True, copy_function=copy)

    def cannot_start(self):
        """None when Wine starts the program (it shows its help), else why not. Debian's
        64-bit Wine alone runs no 32-bit program, though it ends with status 0: that needs
        wine32 from Debian's i386 architecture."""
        self._start_server()
        out, err = self.root / "help.out", self.root / "help.err"
        try:
            with open(out, "wb") as output, open(err, "wb") as errors:
                status = subprocess.run([self.wine, str(self.program), "-h"], env=self.env,
                                        stdin=subprocess.DEVNULL, stdout=output,
                                        stderr=errors, timeout=120).returncode
        finally:
            self._stop_server()
        if status == 0 and b"Command line options" in out.read_bytes():
            return None
        said = err.read_bytes().decode("latin-1").strip()
        reason = f"Wine does not run {self.program} (status {status}, no help text)"
        if is_32_bit(self.program):
            reason += (". Debian's Wine runs 32-bit programs with wine32 from its i386 "
                       "architecture: dpkg --add-architecture i386, apt-get update, "
                       "apt-get install wine32:i386")
        return reason + ("; Wine said:\n  " + said.replace("\n", "\n  ") if said else "")

    def run(self, scenario, work, drives):
        """Runs prereq.exe on `scenario` with the drive tree `drives` in a session of its
        own; returns its standard output (carriage returns removed) and exit status."""
        with self.session(scenario):
            return self.run_in_session(scenario, work, drives)

    @contextlib.contextmanager
    def session(self, scenario):
        """The server started on a registry fresh from wineboot with the scenario's exports
        imported, for one or more run_in_session; stopped at the end."""
        folder = self.root / "session"
        shutil.rmtree(folder, ignore_errors=True)
        folder.mkdir()
        try:
            self._import(scenario.name, folder / "reg.log", registry_imports(scenario, folder))
            yield
        finally:
            self._stop_server()

    def run_in_session(self, scenario, work, drives, program=None):
        """One run of prereq.exe (or of `program`) on `scenario` with the drive tree `drives`,
        in the open session; returns its standard output (carriage returns removed) and exit
        status."""
        links = []
        try:
            self._link_drives(drives, links)
            batch = work / "run.bat"
            env = {name: value for name, value in scenario.env.items()
                   if name not in scenario.wine_inherit}
            batch.write_bytes(batch_file(program or self.program, env, scenario.args,
                                         work / "environment-names", scenario.wine_inherit))
            result = subprocess.run([self.wine, "cmd", "/c", windows_path(batch)],
                                    input=scenario.stdin, capture_output=True, cwd=work,
                                    env=self.env, timeout=120)
        finally:
            self._unlink_drives(links, drives)
        self.stderr = result.stderr
        return result.stdout.replace(b"\r", b""), result.returncode

    def _import(self, name, log, imports):
        """Imports each (file name, export, view) of `imports` into a registry fresh from
        wineboot. Wine's reg has been seen to fail an import once in many runs, on a server
        just started: then the server is restarted and the imports tried once more, saying
        so and what reg said."""
        for attempt in (1, 2):
            self._start_server()
            for file_name, export, view in imports:
                # The first program after the server starts launches Wine's services, which
                # keep its standard output open: that output goes to a file, never a pipe.
                with open(log, "wb") as output:
                    status = subprocess.run(
                        [self.wine, "reg", "import", windows_path(export), view], env=self.env,
                        stdin=subprocess.DEVNULL, stdout=output, stderr=output,
                        timeout=120).returncode
                if status != 0:
                    break
            else:
                return
            said = log.read_bytes().decode("latin-1").strip().replace("\n", "\n    ")
            failure = f"Wine's reg cannot import {file_name} (status {status}): {said}"
            if attempt == 2:
                raise WineError(failure)
            print(f"note {name}: {failure}\n  restarting the Wine server to try once more",
                  flush=True)

    def _link_drives(self, drives, links):
        """Links each drive folder into the prefix, adding each link to `links`."""
        for folder in sorted(drives.iterdir()):
            letter = folder.name
            if len(letter) != 1 or not ("a" <= letter <= "z"):
                raise WineError(f"drives/{letter} is no drive letter")
            if letter == "z":
                raise WineError("drive z is Wine's view of the whole file system")
            if letter != "c":
                link = self.prefix / "dosdevices" / f"{letter}:"
                link.symlink_to(folder)
                links.append(link)
                continue
            for entry in sorted(folder.iterdir()):
                # Windows finds names regardless of case, and so does Wine.
                for own in os.listdir(self.drive_c):
                    if own.lower() == entry.name.lower():
                        if own.lower() in WINE_OWN:
                            raise WineError(f"C:\\{own} is Wine's own")
                        self.held.mkdir(exist_ok=True)
                        (self.drive_c / own).rename(self.held / own)
                link = self.drive_c / entry.name
                link.symlink_to(entry)
                links.append(link)

    def _unlink_drives(self, links, drives):
        for link in links:
            link.unlink()
        for entry in set(os.listdir(self.drive_c)) - self.wine_c_entries:
            (drives / "c").mkdir(exist_ok=True)
            shutil.move(str(self.drive_c / entry), str(drives / "c" / entry))
        if self.held.exists():
            for entry in os.listdir(self.held):
                (self.held / entry).rename(self.drive_c / entry)

    def _quiet(self, command, timeout=120):
        return subprocess.run(command, env=self.env, stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                              timeout=timeout).returncode

    def _start_server(self):
        """Starts the server on the registry that wineboot made. It returns once the server
        accepts clients."""
        self._stop_server()
        for name in REGISTRY_FILES:
            shutil.copy2(self.root / name, self.prefix / name)
        subprocess.run([self.wineserver, "-p"], env=self.env, check=True)

    def _stop_server(self):
        # -k ends every Wine process of the prefix; -w waits until the server has written
        # the registry files and gone.
        subprocess.run([self.wineserver, "-k"], env=self.env, stderr=subprocess.DEVNULL)
        subprocess.run([self.wineserver, "-w"], env=self.env, stderr=subprocess.DEVNULL)


def main():
    parser = argparse.ArgumentParser(description="Makes a Wine prefix for WinePrefix to copy.")
    parser.add_argument("command", choices=["make-template"])
    parser.add_argument("--wine", default="wine")
    parser.add_argument("folder", type=Path)
    options = parser.parse_args()
    try:
        make_template(options.wine, options.folder.resolve())
    except (WineError, subprocess.SubprocessError, OSError) as error:
        print(f"wine_runner.py: {error}")
        return 1
    print(f"made a Wine prefix in {options.folder}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
