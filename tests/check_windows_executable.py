#!/usr/bin/env python3
"""Checks what an administrator gets: prereq.exe needs no DLL that Windows lacks, carries its
asInvoker manifest and its version resource, and the zip holds it with the README.

Reads the PE file itself (imports and resources), so that it needs no tool of the target.
"""

import argparse
import re
import struct
import sys
import zipfile
from pathlib import Path

# Present in every Windows; anything else (libstdc++-6.dll, libgcc_s_seh-1.dll,
# libwinpthread-1.dll, a Visual C++ runtime) would have to ship beside prereq.exe.
SYSTEM_DLLS = {"kernel32.dll", "advapi32.dll", "msvcrt.dll"}
RT_VERSION, RT_MANIFEST = 16, 24


class PortableExecutable:
    def __init__(self, data):
        self.data = data
        pe = self.u32(0x3C)
        if data[pe:pe + 4] != b"PE\0\0":
            raise ValueError("not a PE file")
        sections, optional_size = struct.unpack_from("<H12xH", data, pe + 6)
        optional = pe + 24
        magic = struct.unpack_from("<H", data, optional)[0]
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

    def imported_dlls(self):
        rva, size = self.directories[1]
        names = []
        entry = self.offset(rva) if size else None
        while entry is not None:
            name = self.u32(entry + 12)
            if name == 0:
                break
            names.append(self.text(name))
            entry += 20
        return names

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


def executable_problems(executable):
    pe = PortableExecutable(executable.read_bytes())
    problems = [f"needs {dll}, which Windows does not have" for dll in pe.imported_dlls()
                if dll.lower() not in SYSTEM_DLLS]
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


def package_problems(package, executable):
    with zipfile.ZipFile(package) as archive:
        names = sorted(archive.namelist())
        if names != ["README.md", "prereq.exe"]:
            return [f"{package.name} holds {names}, not prereq.exe and README.md"]
        if archive.read("prereq.exe") != executable.read_bytes():
            return [f"the prereq.exe in {package.name} is not the one built"]
    return []


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("executable", type=Path)
    parser.add_argument("package", type=Path)
    options = parser.parse_args()
    problems = (executable_problems(options.executable) +
                package_problems(options.package, options.executable))
    for problem in problems:
        print(problem)
    if not problems:
        print(f"{options.executable.name}: system DLLs only, asInvoker manifest, version 2.0; "
              f"{options.package.name}: prereq.exe and README.md")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
