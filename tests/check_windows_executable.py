#!/usr/bin/env python3
"""Checks what an administrator gets: prereq.exe is built for the architecture named (x64:
PE32+, x86: PE32), needs no DLL that Windows lacks, carries its asInvoker manifest and its
version resource, imports SetErrorMode (which it calls first, so that no system dialog can
stop an unattended run), and the zip holds it with the administrator's README.txt, in CR LF lines,
which names the oldest Windows the executable starts on as read here from its header and
holds the remedies of every check id of docs/checks.json. The same for prereq-collect.exe,
built beside it and in the same zip.

Reads the PE file itself (headers, imports and resources), so that it needs no tool of the
target.
"""

import argparse
import json
import re
import struct
import sys
import zipfile
from pathlib import Path

# Present in every Windows; anything else (libstdc++-6.dll, libgcc_s_seh-1.dll,
# libwinpthread-1.dll, a Visual C++ runtime) would have to ship beside prereq.exe.
SYSTEM_DLLS = {"kernel32.dll", "advapi32.dll", "msvcrt.dll"}
RT_VERSION, RT_MANIFEST = 16, 24
CHECKS_JSON = Path(__file__).resolve().parent.parent / "docs" / "checks.json"
# Optional header magic and machine of each architecture.
ARCHITECTURES = {"x64": ("PE32+", 0x20B, 0x8664), "x86": ("PE32", 0x10B, 0x14C)}
# The Windows that each subsystem version first starts on: Windows refuses to start a program
# whose header asks for a later version than its own.
WINDOWS_VERSIONS = {(4, 0): "Windows NT 4.0 and Windows 95", (5, 0): "Windows 2000",
                    (5, 1): "Windows XP", (5, 2): "Windows XP x64 and Server 2003",
                    (6, 0): "Windows Vista", (6, 1): "Windows 7", (6, 2): "Windows 8",
                    (6, 3): "Windows 8.1", (10, 0): "Windows 10"}


class PortableExecutable:
    def __init__(self, data):
        self.data = data
        pe = self.u32(0x3C)
        if data[pe:pe + 4] != b"PE\0\0":
            raise ValueError("not a PE file")
        self.machine, sections = struct.unpack_from("<HH", data, pe + 4)
        optional_size = struct.unpack_from("<H", data, pe + 20)[0]
        optional = pe + 24
        magic = self.magic = struct.unpack_from("<H", data, optional)[0]
        self.subsystem_version = struct.unpack_from("<HH", data, optional + 48)
        directories = optional + (112 if magic == 0x20B else 96)
        self.directories = [struct.unpack_from("<II", data, directories + 8 * i)
                            for i in range(16)]
        table = optional + optional_size
        self.sections = [struct.unpack_from("<8xIIII", data, table + 40 * i)
                         for i in range(sections)]

    def u32(self, offset):
        return struct.unpack_from("<I", self.data, offset)[0]

    def offset(self, rva):
        for virtual_size, address, raw_size, raw in self.sections:
            if address <= rva < address + max(virtual_size, raw_size):
                return raw + rva - address
        raise ValueError(f"address {rva:#x} is in no section")

    def text(self, rva):
        start = self.offset(rva)
        return self.data[start:self.data.index(b"\0", start)].decode("ascii")

    def imports(self):
        """{DLL name: [names of the functions imported by name]}."""
        rva, size = self.directories[1]
        found = {}
        entry = self.offset(rva) if size else None
        while entry is not None:
            name = self.u32(entry + 12)
            if name == 0:
                break
            # The lookup table, or where a linker left none, the address table.
            thunks = self.u32(entry) or self.u32(entry + 16)
            width = 8 if self.magic == 0x20B else 4
            functions = []
            at = self.offset(thunks)
            while (thunk := int.from_bytes(self.data[at:at + width], "little")) != 0:
                if not thunk >> (8 * width - 1):  # not by ordinal
                    functions.append(self.text((thunk & 0x7FFFFFFF) + 2))
                at += width
            found[self.text(name)] = functions
            entry += 20
        return found

    def resources(self):
        """{(type, id): data} of the resources with numeric type and id."""
        rva, size = self.directories[2]
        if not size:
            return {}
        base = self.offset(rva)

        def entries(directory):
            named, numbered = struct.unpack_from("<HH", self.data, base + directory + 12)
            for i in range(named + numbered):
                key, target = struct.unpack_from("<II", self.data, base + directory + 16 + 8 * i)
                yield key, target & 0x7FFFFFFF

        found = {}
        for kind, names in entries(0):
            for name, languages in entries(names):
                for _, leaf in entries(languages):
                    data_rva, data_size = struct.unpack_from("<II", self.data, base + leaf)
                    start = self.offset(data_rva)
                    found[(kind, name)] = self.data[start:start + data_size]
        return found


def version_problems(block):
    problems = []
    signature = block.find(struct.pack("<I", 0xFEEF04BD))
    if signature < 0:
        return ["the version resource has no fixed file information"]
    file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<4I", block, signature + 8)
    for what, ms, ls in (("file", file_ms, file_ls), ("product", product_ms, product_ls)):
        if (ms, ls) != (2 << 16, 0):
            problems.append(f"{what} version is {ms >> 16}.{ms & 0xFFFF}.{ls >> 16}."
                            f"{ls & 0xFFFF}, not 2.0.0.0")
    strings = block.decode("utf-16-le", errors="replace")
    for name, pattern in (("FileVersion", r"2\.0"), ("ProductVersion", r"2\.0"),
                          ("FileDescription", r"\S.*")):
        if not re.search(name + r"\0+" + pattern, strings):
            problems.append(f"the version resource has no {name} {pattern}")
    return problems


def executable_problems(pe, architecture):
    kind, magic, machine = ARCHITECTURES[architecture]
    problems = []
    if (pe.magic, pe.machine) != (magic, machine):
        problems.append(f"not a {kind} executable for {architecture}: optional header magic "
                        f"{pe.magic:#x}, machine {pe.machine:#x}")
    if pe.subsystem_version not in WINDOWS_VERSIONS:
        problems.append("subsystem version {}.{} is no known Windows".format(
            *pe.subsystem_version))
    imports = pe.imports()
    problems += [f"needs {dll}, which Windows does not have" for dll in imports
                 if dll.lower() not in SYSTEM_DLLS]
    kernel = [f for dll, functions in imports.items() if dll.lower() == "kernel32.dll"
              for f in functions]
    if "SetErrorMode" not in kernel:
        problems.append("does not import SetErrorMode from kernel32.dll: a system dialog "
                        "could stop an unattended run")
    resources = pe.resources()
    manifest = resources.get((RT_MANIFEST, 1))
    if manifest is None:
        problems.append("no manifest")
    elif not re.search(rb'requestedExecutionLevel\s+level="asInvoker"', manifest):
        problems.append("the manifest does not ask for asInvoker")
    version = resources.get((RT_VERSION, 1))
    if version is None:
        problems.append("no version resource")
    else:
        problems += version_problems(version)
    return problems


def readme_problems(text, architecture, subsystem_version):
    problems = []
    if re.search(rb"(?<!\r)\n", text) or not text.endswith(b"\r\n"):
        problems.append("README.txt has lines that do not end with CR LF")
    if re.search(rb"[^\t\r\n\x20-\x7e]", text):
        problems.append("README.txt holds characters beyond ASCII")
    for developer in (rb"cmake", rb"ctest", rb"PREREQ_\w+", rb"Linux"):
        if re.search(developer, text, re.IGNORECASE):
            problems.append(f"README.txt speaks of {developer.decode()}, which is for developers")
    # The line that names this zip says which Windows it starts on.
    version = "{}.{}".format(*subsystem_version)
    line = re.search(rb"windows-" + architecture.encode() + rb"\.zip.*", text)
    if not line or f"subsystem version {version}".encode() not in line.group():
        problems.append(f"README.txt does not say on the line of its {architecture} zip that it "
                        f"starts from subsystem version {version}")
    # The remedies, for an administrator at the console: every check id on a line of its own.
    ids = [check["id"] for check in json.loads(CHECKS_JSON.read_text())["checks"]]
    missing = [i for i in ids if not re.search(rb"^" + re.escape(i.encode()) + rb"[ \r]", text,
                                                re.M)]
    if b"\r\nProblems and remedies\r\n" not in text or missing:
        problems.append("README.txt lacks the remedies" +
                        (f" of {', '.join(missing)}" if missing else ""))
    return problems


# What the zip holds, beside README.txt: the executables built beside the one named.
PROGRAMS = ("prereq-collect.exe", "prereq.exe")


def package_problems(package, executable, architecture, subsystem_version):
    with zipfile.ZipFile(package) as archive:
        names = sorted(archive.namelist())
        if names != sorted(("README.txt",) + PROGRAMS):
            return [f"{package.name} holds {names}, not {', '.join(PROGRAMS)} and README.txt"]
        for program in PROGRAMS:
            if archive.read(program) != (executable.parent / program).read_bytes():
                return [f"the {program} in {package.name} is not the one built"]
        return readme_problems(archive.read("README.txt"), architecture, subsystem_version)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--architecture", choices=sorted(ARCHITECTURES), required=True)
    parser.add_argument("executable", type=Path)
    parser.add_argument("package", type=Path)
    options = parser.parse_args()
    pe = PortableExecutable(options.executable.read_bytes())
    problems = []
    for program in PROGRAMS:
        built = PortableExecutable((options.executable.parent / program).read_bytes())
        problems += [f"{program}: {problem}"
                     for problem in executable_problems(built, options.architecture)]
    problems += package_problems(options.package, options.executable, options.architecture,
                                 pe.subsystem_version)
    for problem in problems:
        print(problem)
    if not problems:
        kind = ARCHITECTURES[options.architecture][0]
        version = "{}.{}".format(*pe.subsystem_version)
        print(f"{options.executable.name}: {kind}, subsystem version {version} (starts on "
              f"{WINDOWS_VERSIONS[pe.subsystem_version]} and later), system DLLs only, "
              f"SetErrorMode imported, asInvoker manifest, version 2.0, and so is "
              f"prereq-collect.exe; {options.package.name}: both and README.txt in CR LF lines")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
