"""What a path names, however hostile, ends a run within a second, never with an abort: each row
is one input that an attacker controls (a registry export, an environment file, or the client
configuration with and without -f) and what the checker must do with it.

An export that is not a regular file, or is empty-named, a folder, over the ceiling of 1 GiB,
zeros, or too large for the memory there is, stops the checker with one line on standard error
naming it and status 255. A configuration that is not a regular file or is over its ceiling of
128 MiB is reported as a folder at that path is: "The file exists, but it cannot be opened."
An environment file (PREREQ_ENVIRONMENT, or a bundle's env) that is not a regular file or is
over its ceiling of 4 MiB stops the checker as an export does.

Usage: check_hostile_inputs.py PROGRAM [--sanitized]
Runs are limited to 2 GB of address space, as the faults were first seen; with --sanitized (a
build with AddressSanitizer, which needs far more) the limits are left out and so is the row
that runs out of memory.
"""

import os
import resource
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

GIB = 1 << 30
MIB = 1 << 20
SECONDS = 1.0

REGISTRY = ("REGEDIT4\n\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Veltrane\\Tollan Transaction Gateway]\n"
            "\"Version\"=\"3.0\"\n"
            "\"Installation Directory\"=\"C:\\\\Tollan\"\n")
UNREADABLE = "    The file exists, but it cannot be opened.\n"


def limit_memory(size):
    def apply():
        resource.setrlimit(resource.RLIMIT_AS, (size, size))
    return apply


def sparse(path, size, start=b""):
    with open(path, "wb") as file:
        file.write(start)
        file.truncate(size)
    return str(path)


def fifo(path):
    os.mkfifo(path)
    return str(path)


def run(program, registry, drives, args, memory, workstation=None):
    """Runs the checker on `registry` and `drives`, or on the variables of `workstation`."""
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin")}
    env.update(workstation or {"PREREQ_DRIVES": str(drives), "PREREQ_REGISTRY": registry})
    start = time.monotonic()
    try:
        result = subprocess.run([program, *args], env=env, stdin=subprocess.DEVNULL,
                                capture_output=True, timeout=SECONDS,
                                preexec_fn=limit_memory(memory) if memory else None)
    except subprocess.TimeoutExpired:
        return None, b"", b"", SECONDS
    return result.returncode, result.stdout, result.stderr, time.monotonic() - start


def main():
    program, sanitized = sys.argv[1], "--sanitized" in sys.argv[2:]
    memory = None if sanitized else 2 * GIB
    scratch = Path(tempfile.mkdtemp(prefix="prereq-hostile-"))
    failures = []
    try:
        good = scratch / "good.reg"
        good.write_text(REGISTRY)
        (scratch / "folder").mkdir()
        exports = [
            ("export /dev/zero", "/dev/zero", "not a regular file (a device or a pipe)"),
            ("export /dev/urandom", "/dev/urandom", "not a regular file (a device or a pipe)"),
            ("export a FIFO", fifo(scratch / "fifo.reg"), "not a regular file (a device or a pipe)"),
            ("export a folder", str(scratch / "folder"), "it is a folder, not a file"),
            ("export over 1 GiB", sparse(scratch / "huge.reg", GIB + 1),
             "larger than 1 GiB, the most that is read"),
            ("empty PREREQ_REGISTRY", "", None),
            ("empty entry a::b", f"{good}::{good}", None),
            ("trailing ':'", f"{good}:", None),
            ("leading ':'", f":{good}", None),
        ]
        empty_name = ("prereq: PREREQ_REGISTRY holds an empty file name (its exports are "
                      "separated by single ':', with none at either end)\n")
        for what, registry, cause in exports:
            line = (empty_name if cause is None else
                    f"prereq: cannot read registry export {registry}: {cause}\n")
            expect(failures, what, run(program, registry, scratch, ["-b"], memory),
                   255, b"", line.encode())
        # Zeros where the header or a line should be: refused at the first bytes, never read
        # to the end, whatever memory there is.
        not_export = ("not a registry export (the first line must be REGEDIT4 or Windows "
                      "Registry Editor Version 5.00)")
        zeros = sparse(scratch / "zeros.reg", 900 * MIB)
        expect(failures, "export of zeros", run(program, zeros, scratch, ["-b"], memory),
               255, b"", f"prereq: {zeros}:1: {not_export}\n".encode())
        zeros_after_header = sparse(scratch / "zeros-after-header.reg", 900 * MIB, b"REGEDIT4\n")
        expect(failures, "export of zeros after its header",
               run(program, zeros_after_header, scratch, ["-b"], memory), 255, b"",
               f"prereq: {zeros_after_header}:2: expected a key in brackets, a value or a "
               "comment\n".encode())
        bundle = scratch / "bundle"
        bundle.mkdir()
        (bundle / "registry.reg").symlink_to(good)
        environments = [
            ("/dev/zero", "/dev/zero", "not a regular file (a device or a pipe)"),
            ("a FIFO", fifo(scratch / "fifo.env"), "not a regular file (a device or a pipe)"),
            ("over 4 MiB", sparse(scratch / "huge.env", 4 * MIB + 1),
             "larger than 4 MiB, the most that is read"),
            ("a FIFO in a bundle", fifo(bundle / "env"), "not a regular file (a device or a pipe)"),
        ]
        for what, file, cause in environments:
            workstation = ({"PREREQ_BUNDLE": str(bundle)} if "bundle" in what else
                           {"PREREQ_ENVIRONMENT": file, "PREREQ_REGISTRY": str(good)})
            expect(failures, f"environment {what}",
                   run(program, None, None, ["-b"], memory, workstation), 255, b"",
                   f"prereq: cannot read environment file {file}: {cause}\n".encode())
        if not sanitized:
            # Within the ceiling, but more than this process may have: a quoted name that does
            # not end, which must be read to its end to tell what is wrong. One line, not abort().
            big = sparse(scratch / "big.reg", 900 * MIB, b'REGEDIT4\n"')
            expect(failures, "export beyond the memory there is",
                   run(program, big, scratch, ["-b"], 64 * MIB), 255, b"",
                   b"prereq: out of memory\n")

        drives = scratch / "drives"
        config = drives / "c" / "Tollan" / "bin" / "tollancli.ini"
        config.mkdir(parents=True)
        for args in (["-b"], ["-b", "-f"]):
            # The reference: a folder where the file should be.
            status, reference, _, _ = run(program, str(good), drives, args, memory)
            if UNREADABLE.encode() not in reference:
                failures.append(f"{args}: the folder's report lacks {UNREADABLE.strip()!r}")
            configurations = [
                ("a symbolic link to /dev/zero", lambda: config.symlink_to("/dev/zero")),
                ("a symbolic link to /dev/urandom", lambda: config.symlink_to("/dev/urandom")),
                ("a FIFO", lambda: fifo(config)),
                ("over 128 MiB", lambda: sparse(config, 128 * MIB + 1)),
            ]
            for what, make in configurations:
                config.rmdir() if config.is_dir() else config.unlink()
                make()
                expect(failures, f"configuration {what}, {' '.join(args)}",
                       run(program, str(good), drives, args, memory), status, reference, b"")
            config.unlink()
            config.mkdir()
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    for failure in failures:
        print(failure)
    if not failures:
        print("every hostile input ends within a second, as it should")
    return 1 if failures else 0


def expect(failures, what, outcome, status, stdout, stderr):
    got_status, got_stdout, got_stderr, seconds = outcome
    if got_status is None:
        failures.append(f"{what}: still running after {SECONDS} s")
    elif (got_status, got_stdout, got_stderr) != (status, stdout, stderr):
        failures.append(f"{what}: status {got_status} (expected {status}), "
                        f"standard error {got_stderr!r} (expected {stderr!r})"
                        + ("" if got_stdout == stdout else ", standard output differs"))
    else:
        print(f"ok  {seconds * 1000:6.1f} ms  {what}")


if __name__ == "__main__":
    sys.exit(main())
