#!/usr/bin/env python3
"""Writes a tiny TrueType font (five glyphs: .notdef, a square for "A", a
triangle for "B", a compound of both for "C", an empty space) as a fuzz seed
and test fixture. Usage: font_make_tiny.py OUT.ttf"""
import struct
import sys


def simple(points, end_pts):
    xs = [p[0] for p in points]
    ys = [p[1] for p in points]
    out = struct.pack(">hhhhh", len(end_pts), min(xs), min(ys), max(xs), max(ys))
    out += b"".join(struct.pack(">H", e) for e in end_pts)
    out += struct.pack(">H", 0)  # no instructions
    out += bytes([1] * len(points))  # on-curve, word coordinates
    px = py = 0
    for x, y in points:
        out += struct.pack(">h", x - px)
        px = x
    for x, y in points:
        out += struct.pack(">h", y - py)
        py = y
    return out


def compound(parts):
    out = struct.pack(">hhhhh", -1, 50, 0, 1050, 700)
    for i, (glyph, dx, dy) in enumerate(parts):
        flags = 0x0001 | 0x0002  # word args, args are offsets
        if i + 1 < len(parts):
            flags |= 0x0020  # more components
        out += struct.pack(">HHhh", flags, glyph, dx, dy)
    return out


def pad4(b):
    return b + b"\0" * (-len(b) % 4)


def main():
    glyphs = [
        b"",
        simple([(100, 0), (100, 700), (600, 700), (600, 0)], [3]),
        simple([(50, 0), (350, 700), (650, 0)], [2]),
        compound([(1, 0, 0), (2, 400, 0)]),
        b"",
    ]
    glyf = b""
    loca = []
    for g in glyphs:
        loca.append(len(glyf))
        glyf += pad4(g)
    loca.append(len(glyf))
    n = len(glyphs)
    head = struct.pack(">IIIIHHqqhhhhHHhhh", 0x00010000, 0x00010000, 0, 0x5F0F3CF5, 0, 1000, 0, 0,
                       0, -200, 1100, 800, 0, 8, 2, 1, 0)
    hhea = struct.pack(">IhhhHhhhhhhhhhhhH", 0x00010000, 800, -200, 90, 1100, 0, 0, 1000, 1, 0, 0,
                       0, 0, 0, 0, 0, n)
    maxp = struct.pack(">IH", 0x00005000, n)
    hmtx = b"".join(struct.pack(">Hh", a, 0) for a in (500, 700, 700, 1100, 300))
    # cmap format 4: space -> 4, A..C -> 1..3.
    segs = [(0x20, 0x20, 4 - 0x20), (0x41, 0x43, 1 - 0x41), (0xFFFF, 0xFFFF, 1)]
    sc = len(segs)
    sub = struct.pack(">HHHHHHH", 4, 0, 0, sc * 2, 4, 1, 2)  # search range, selector, shift for 3
    sub += b"".join(struct.pack(">H", e) for _, e, _ in segs) + b"\0\0"
    sub += b"".join(struct.pack(">H", s) for s, _, _ in segs)
    sub += b"".join(struct.pack(">h", d if d < 0x8000 else d - 0x10000) for _, _, d in segs)
    sub += b"\0\0" * sc
    sub = sub[:2] + struct.pack(">H", len(sub)) + sub[4:]
    cmap = struct.pack(">HHHHI", 0, 1, 3, 1, 12) + sub
    tables = {
        b"cmap": cmap,
        b"glyf": glyf,
        b"head": head,
        b"hhea": hhea,
        b"hmtx": hmtx,
        b"loca": b"".join(struct.pack(">I", o) for o in loca),
        b"maxp": maxp,
    }
    tags = sorted(tables)
    out = struct.pack(">IHHHH", 0x00010000, len(tags), 64, 2, 0)
    offset = 12 + 16 * len(tags)
    body = b""
    for t in tags:
        data = tables[t]
        out += t + struct.pack(">III", 0, offset + len(body), len(data))
        body += pad4(data)
    with open(sys.argv[1], "wb") as f:
        f.write(out + body)


if __name__ == "__main__":
    main()
