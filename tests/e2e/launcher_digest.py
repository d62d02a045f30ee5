"""Reads launchers written by the tool, independently of its code: the archive
digest record in the ".qmset" section (ELF or PE), the PE checksum, and where
an archive's payloads and directory lie; and damages one byte of them.

  launcher_digest.py check FILE           digest record = SHA-256 of the archive,
                                          and for PE the checksum of the whole file
  launcher_digest.py forget FILE          zeroes the digest record: the launcher as
                                          a tool without digests would have made it
  launcher_digest.py damage FILE PART [OFFSET]
                                          flips a byte: PART "payload" at OFFSET
                                          (a file offset), "directory" in the middle
                                          of the directory
Exit status 0 when the check holds, 1 with a message when it does not.
"""

import hashlib
import struct
import sys

PLAIN_MAGIC = 0x6B636150
KEYED_MAGIC = 0x0CDD4039


def sections(data):
    """(name, file offset, size) of every section of a PE or ELF image."""
    if data[:2] == b"MZ":
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        count = struct.unpack_from("<H", data, pe + 6)[0]
        optional = struct.unpack_from("<H", data, pe + 20)[0]
        table = pe + 24 + optional
        for i in range(count):
            at = table + 40 * i
            name = data[at:at + 8].rstrip(b"\0").decode()
            virtual_size, _, raw_size, raw_at = struct.unpack_from("<IIII", data, at + 8)
            yield name, raw_at, min(virtual_size, raw_size) if virtual_size else raw_size
    elif data[:4] == b"\x7fELF":
        assert data[4] == 2 and data[5] == 1, "a 64-bit little-endian ELF image"
        shoff = struct.unpack_from("<Q", data, 0x28)[0]
        shentsize, shnum, shstrndx = struct.unpack_from("<HHH", data, 0x3A)
        headers = [struct.unpack_from("<IIQQQQIIQQ", data, shoff + i * shentsize)
                   for i in range(shnum)]
        names = headers[shstrndx][4]
        for h in headers:
            end = data.index(b"\0", names + h[0])
            yield data[names + h[0]:end].decode(), h[4], h[5]


def pe_checksum(data, field):
    total = 0
    padded = data + (b"\0" if len(data) % 2 else b"")
    for i in range(0, len(padded), 2):
        if field <= i < field + 4:
            continue
        total += padded[i] | padded[i + 1] << 8
        total = (total & 0xFFFF) + (total >> 16)
    return (total + len(data)) & 0xFFFFFFFF


def check(path):
    data = open(path, "rb").read()
    _, stored_size, start, magic = struct.unpack_from("<IIII", data, len(data) - 16)
    if magic not in (PLAIN_MAGIC, KEYED_MAGIC):
        return "%s: no archive trailer at its end" % path
    record = [s for s in sections(data) if s[0] == ".qmset"]
    if len(record) != 1 or record[0][2] < 86:
        return "%s: no 86-byte .qmset section" % path
    recorded = data[record[0][1] + 54:record[0][1] + 86]
    actual = hashlib.sha256(data[start:]).digest()
    if recorded != actual:
        return "%s: digest record %s, archive %s" % (path, recorded.hex(), actual.hex())
    if data[:2] == b"MZ":
        field = struct.unpack_from("<I", data, 0x3C)[0] + 24 + 64
        stored = struct.unpack_from("<I", data, field)[0]
        if stored != pe_checksum(data, field):
            return "%s: PE checksum %08x, the file's is %08x" % (
                path, stored, pe_checksum(data, field))
    return None


def forget(path):
    data = bytearray(open(path, "rb").read())
    record = [s for s in sections(bytes(data)) if s[0] == ".qmset"][0]
    data[record[1] + 54:record[1] + 86] = bytes(32)
    open(path, "wb").write(data)


def damage(path, part, offset=None):
    data = bytearray(open(path, "rb").read())
    _, stored_size, _, magic = struct.unpack_from("<IIII", data, len(data) - 16)
    if part == "payload":
        at = int(offset)
    else:
        tail = 16 + (128 if magic == KEYED_MAGIC else 0)
        at = len(data) - tail - stored_size // 2 - 1
    data[at] ^= 0x55
    open(path, "wb").write(data)


if __name__ == "__main__":
    if sys.argv[1] == "check":
        problems = [p for p in (check(path) for path in sys.argv[2:]) if p]
        for problem in problems:
            print(problem)
        sys.exit(1 if problems else 0)
    if sys.argv[1] == "forget":
        forget(sys.argv[2])
    else:
        damage(*sys.argv[2:])
