"""File names for host names, reversibly: a run keeps RUN/reports/STEM.json and
RUN/runs/STEM.json for each host.

STEM is the host name's UTF-8 bytes, each byte outside A-Z a-z 0-9 _ - . written as %XX
(upper-case hex), and a . in first position written as %2E too: no separator, no "..", no
hidden file, and one host name gives exactly one file name and back. Names made of letters,
digits and hyphens, as Windows computer names are, are their own file names.

A stem longer than STEM_LIMIT bytes (a file name holds at most 255) is shortened: its first
bytes, ~, and 32 hex digits of the SHA-256 of the name. Such a stem still stands for one name,
but gives it back only with the name beside it (the host of the run's record): host_name
raises Shortened for it.
"""
import hashlib
import re

SAFE = frozenset(b"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-.")
STEM = re.compile(r"(?:[A-Za-z0-9_-]|%[0-9A-F]{2})(?:[A-Za-z0-9_.-]|%[0-9A-F]{2})*")
SHORTENED = re.compile(r"(?:[A-Za-z0-9_-]|%[0-9A-F]{2})(?:[A-Za-z0-9_.-]|%[0-9A-F]{2})*~[0-9a-f]{32}")
STEM_LIMIT = 200
KEPT = 160  # bytes of a long stem kept before its digest


class Shortened(ValueError):
    """A shortened stem: its host name is not in it."""


def host_stem(name):
    """The file name stem of host `name` (str); ValueError for an empty name or one that is not
    Unicode text (a lone surrogate)."""
    if not name:
        raise ValueError("an empty host name")
    data = name.encode("utf-8")
    stem = "".join(chr(byte) if byte in SAFE and (position or byte != 0x2E) else f"%{byte:02X}"
                   for position, byte in enumerate(data))
    if len(stem) <= STEM_LIMIT:
        return stem
    kept = stem[:KEPT]
    cut = kept.rfind("%", KEPT - 2)  # never half of a %XX
    return (kept if cut < 0 else kept[:cut]) + "~" + hashlib.sha256(data).hexdigest()[:32]


def host_name(stem):
    """The host name that file name stem `stem` (str or bytes) stands for; ValueError, with the
    reason, when it is not a stem that host_stem makes."""
    if isinstance(stem, bytes):
        try:
            stem = stem.decode("ascii")
        except UnicodeDecodeError:
            raise ValueError("the file name is not ASCII") from None
    if not stem:
        raise ValueError("the file name is empty before .json")
    if SHORTENED.fullmatch(stem):
        raise Shortened("a shortened file name, without its host's record")
    if not STEM.fullmatch(stem):
        raise ValueError("the file name has characters that are not written as %XX")
    if "%" not in stem:
        return stem
    data = _unquote(stem)
    try:
        name = data.decode("utf-8")
    except UnicodeDecodeError:
        raise ValueError("the file name's %XX bytes are not UTF-8") from None
    if host_stem(name) != stem:
        raise ValueError("the file name writes as %XX a character that needs none")
    return name


def _unquote(stem):
    parts = stem.split("%")
    return parts[0].encode("ascii") + b"".join(
        bytes.fromhex(part[:2]) + part[2:].encode("ascii") for part in parts[1:])
