#!/usr/bin/env python3
"""Writes a registry export of a given size, as the registry editor writes a full one.

    bench/generate_export.py PATH MEGABYTES

The export is a UTF-16 version 5.00 file, about 900 keys a MB, each with seven values:
strings, a DWORD, binary data and an expandable string over continuation lines. Its last key
is the gateway's, with Version 4.0, so that a report shows that the whole file was read.
bench/run and the large-export test use it.
"""
import sys
from pathlib import Path

MB = 1 << 20

HEADER = "\ufeffWindows Registry Editor Version 5.00\r\n\r\n"
TRAILER = ("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Veltrane\\Tollan Transaction Gateway]\r\n"
           '"Version"="4.0"\r\n\r\n')
# The line of the report that the trailer gives.
LAST_KEY_READ = "  Version is 4.0   OK"


def block(number):
    """A key as the registry editor exports it: strings, a DWORD, binary data, and an
    expandable string in hex over continuation lines."""
    vendor, product, component = number // 2000, number // 40 % 50, number % 40
    units = f"%ProgramFiles%\\Vendor{vendor:03d}\\bin\0"
    hex_bytes = [f"{byte:02x}" for c in units for byte in (ord(c), 0)]
    lines, line = [], '"SearchPath"=hex(2):' + hex_bytes[0]
    for byte in hex_bytes[1:]:
        if len(line) + 4 > 78:
            lines.append(line + ",\\")
            line = "  " + byte
        else:
            line += "," + byte
    lines.append(line)
    return (f"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Bench\\Vendor{vendor:03d}\\Product{product:03d}"
            f"\\Component{component:03d}]\r\n"
            f'@="Component {component} of product {product}"\r\n'
            f'"DisplayName"="Veltrane Bench Component {number} – Größe {number % 97}"\r\n'
            f'"InstallPath"="C:\\\\Program Files\\\\Vendor{vendor:03d}\\\\Product{product:03d}"\r\n'
            f'"Version"=dword:{number:08x}\r\n'
            f'"Flags"=hex:{number % 256:02x},00,00,00,ff,ff,00,00,10,20,30,40\r\n'
            + "\r\n".join(lines) + "\r\n"
            f'"Notes"="Entry {number}, written by the bench; the checker never reads it."\r\n'
            "\r\n")


def write_export(path, size):
    """Writes the header, as many keys as keep the file within `size` bytes (two when size is
    0) and the trailer, streamed to `path`. Returns the number of keys."""
    head, tail = HEADER.encode("utf-16-le"), TRAILER.encode("utf-16-le")
    total, number = len(head) + len(tail), 0
    path = Path(path)
    path.parent.mkdir(parents=True, exist_ok=True)
    with path.open("wb") as out:
        out.write(head)
        while True:
            data = block(number).encode("utf-16-le")
            if (total + len(data) > size) if size else number == 2:
                break
            out.write(data)
            total += len(data)
            number += 1
        out.write(tail)
    return number


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__.strip().splitlines()[2].strip())
    keys = write_export(sys.argv[1], int(float(sys.argv[2]) * MB))
    print(f"{sys.argv[1]}: {keys} keys")
