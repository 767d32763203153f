#!/usr/bin/env python3
"""Writes sample.cpio: a small newc archive, byte for byte the same every time.

Run from anywhere: python3 examples/make_sample.py [output]
"""
import sys
from pathlib import Path

ENTRIES = [
    ("docs", None),
    ("docs/README.txt", b"This tree came out of a newc archive.\n"),
    ("docs/notes", None),
    ("docs/notes/todo.txt", b"- check the firmware image\n- compare with the backup\n"),
    ("etc", None),
    ("etc/hostname", b"pondrel-sample\n"),
    ("etc/motd", b"Welcome.\n" * 3),
    ("bin", None),
    ("bin/hello.sh", b"#!/bin/sh\necho hello\n"),
]


def pad4(data: bytearray) -> None:
    data.extend(b"\0" * (-len(data) % 4))


def entry(out: bytearray, ino: int, name: str, data: bytes | None) -> None:
    body = data or b""
    mode = 0o040755 if data is None else 0o100644
    fields = [ino, mode, 0, 0, 1 if data else 2, 1735689600, len(body), 0, 0, 0, 0, len(name) + 1, 0]
    out.extend(b"070701" + b"".join(b"%08X" % f for f in fields))
    out.extend(name.encode() + b"\0")
    pad4(out)
    out.extend(body)
    pad4(out)


def main() -> None:
    target = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).with_name("sample.cpio")
    out = bytearray()
    for ino, (name, data) in enumerate(ENTRIES, start=1):
        entry(out, ino, name, data)
    entry(out, 0, "TRAILER!!!", None)
    out.extend(b"\0" * (-len(out) % 512))  # archivers write whole 512-byte blocks
    target.write_bytes(bytes(out))


if __name__ == "__main__":
    main()
