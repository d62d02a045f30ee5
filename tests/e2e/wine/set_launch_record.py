#!/usr/bin/env python3
"""Writes a launch settings record into a Windows launcher file, in place.

Usage: set_launch_record.py LAUNCHER PROGRAM_NAME FLAGS

The record lives alone in the PE section ".qmset": 50 characters of program
name padded with blanks, then three flag letters (splash, tall splash, delete
after run: "j" or "n"), then a zero byte that stays. The end-to-end tests use
this to make launchers with the settings they need.
"""
import struct
import sys

NAME_FIELD_LENGTH = 50


def record_offset(image):
    if image[:2] != b"MZ":
        raise SystemExit("not a PE file")
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    if image[pe:pe + 4] != b"PE\0\0":
        raise SystemExit("not a PE file")
    sections = struct.unpack_from("<H", image, pe + 6)[0]
    optional_size = struct.unpack_from("<H", image, pe + 20)[0]
    table = pe + 24 + optional_size
    for i in range(sections):
        name, virtual_size, _, raw_size, raw_offset = struct.unpack_from("<8sIIII", image, table + 40 * i)
        if name.rstrip(b"\0") == b".qmset":
            if virtual_size < NAME_FIELD_LENGTH + 4 or raw_size < NAME_FIELD_LENGTH + 4:
                raise SystemExit(".qmset is too small")
            return raw_offset
    raise SystemExit("no .qmset section")


def main():
    if len(sys.argv) != 4:
        raise SystemExit(__doc__)
    path, name, flags = sys.argv[1], sys.argv[2].encode("cp1252"), sys.argv[3].encode("ascii")
    if len(name) > NAME_FIELD_LENGTH or len(flags) != 3:
        raise SystemExit("name longer than 50 characters or flags not three letters")
    with open(path, "r+b") as f:
        image = f.read()
        f.seek(record_offset(image))
        f.write(name.ljust(NAME_FIELD_LENGTH, b" ") + flags)


if __name__ == "__main__":
    main()
