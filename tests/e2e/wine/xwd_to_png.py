#!/usr/bin/env python3
"""Converts a screenshot taken with `xwd -root` (24- or 32-bit TrueColor, as
Xvfb gives it) to PNG, with nothing but the standard library.

Usage: xwd_to_png.py INPUT.xwd OUTPUT.png
"""
import struct
import sys
import zlib


def read_xwd(data):
    header_size, version = struct.unpack_from(">II", data, 0)
    if version != 7:
        raise SystemExit("not an XWD version 7 file")
    fields = struct.unpack_from(">25I", data, 0)
    width, height = fields[4], fields[5]
    byte_order, bits_per_pixel, bytes_per_line = fields[7], fields[11], fields[12]
    red_mask, green_mask, blue_mask = fields[14], fields[15], fields[16]
    colormap_entries = fields[19]
    if bits_per_pixel not in (24, 32):
        raise SystemExit("only 24- and 32-bit screenshots are supported")
    offset = header_size + colormap_entries * 12
    step = bits_per_pixel // 8
    order = "<" if byte_order == 0 else ">"

    def shift(mask):
        return (mask & -mask).bit_length() - 1

    shifts = [shift(m) for m in (red_mask, green_mask, blue_mask)]
    rows = []
    if order == "<" and shifts == [16, 8, 0]:
        # Xvfb's usual layouts: bytes B, G, R (and a pad byte at 32 bits) per
        # pixel; reordering by slices is a hundred times faster than per pixel.
        for y in range(height):
            line = data[offset + y * bytes_per_line: offset + y * bytes_per_line + width * step]
            out = bytearray(width * 3)
            out[0::3], out[1::3], out[2::3] = line[2::step], line[1::step], line[0::step]
            rows.append(b"\0" + bytes(out))
        return width, height, b"".join(rows)
    for y in range(height):
        line = data[offset + y * bytes_per_line: offset + y * bytes_per_line + width * step]
        out = bytearray(b"\0")  # filter type 0
        for x in range(width):
            chunk = line[x * step: x * step + step]
            pixel = int.from_bytes(chunk, "little" if order == "<" else "big")
            out += bytes(((pixel & m) >> s) & 0xFF for m, s in zip((red_mask, green_mask, blue_mask), shifts))
        rows.append(bytes(out))
    return width, height, b"".join(rows)


def write_png(path, width, height, raw):
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(raw, 6)))
        f.write(chunk(b"IEND", b""))


def main():
    if len(sys.argv) != 3:
        raise SystemExit(__doc__)
    with open(sys.argv[1], "rb") as f:
        width, height, raw = read_xwd(f.read())
    write_png(sys.argv[2], width, height, raw)


if __name__ == "__main__":
    main()
