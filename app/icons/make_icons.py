#!/usr/bin/env python3
"""Draws the application icon (a list sheet over the two progress bars' colours) as PNGs.

Only the standard library: the shapes are tested per sub-pixel and averaged for smooth edges.
Run from anywhere; it writes parservelmora-<size>.png next to itself.
"""
import os
import struct
import zlib

SIZES = (16, 24, 32, 48, 256)
SUPER = 4  # sub-pixels per pixel along each axis


def rounded_rect(x, y, x0, y0, x1, y1, r):
    if x < x0 or x > x1 or y < y0 or y > y1:
        return False
    cx = min(max(x, x0 + r), x1 - r)
    cy = min(max(y, y0 + r), y1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def lerp(a, b, t):
    return tuple(int(round(a[i] + (b[i] - a[i]) * t)) for i in range(3))


NAVY, SKY = (0, 0, 128), (166, 202, 240)
GREEN, MONEY = (0, 128, 0), (192, 220, 192)
WHITE, GREY = (255, 255, 255), (150, 160, 175)


def colour_at(u, v):
    """Colour (r, g, b, a) at unit coordinates u, v in 0..1, or None outside the icon."""
    if not rounded_rect(u, v, 0.02, 0.02, 0.98, 0.98, 0.18):
        return None
    # The sheet with its text lines.
    if rounded_rect(u, v, 0.22, 0.12, 0.78, 0.66, 0.05):
        for top in (0.22, 0.34, 0.46):
            if 0.30 <= u <= 0.70 and top <= v <= top + 0.06:
                return GREY + (255,)
        return WHITE + (255,)
    # Two bars at the bottom, coloured like the window's progress bars.
    if 0.14 <= u <= 0.86 and 0.72 <= v <= 0.79:
        return lerp(GREEN, MONEY, (u - 0.14) / 0.72) + (255,)
    if 0.14 <= u <= 0.86 and 0.82 <= v <= 0.89:
        return lerp(NAVY, SKY, (u - 0.14) / 0.72) + (255,)
    return lerp((31, 58, 147), (64, 110, 190), v) + (255,)


def render(size):
    rows = []
    n = SUPER * SUPER
    for py in range(size):
        row = bytearray([0])  # filter type: none
        for px in range(size):
            acc = [0, 0, 0, 0]
            for sy in range(SUPER):
                for sx in range(SUPER):
                    c = colour_at((px + (sx + 0.5) / SUPER) / size, (py + (sy + 0.5) / SUPER) / size)
                    if c is not None:
                        for i in range(3):
                            acc[i] += c[i] * c[3]
                        acc[3] += c[3]
            alpha = acc[3] / n
            if acc[3]:
                row += bytes(int(round(acc[i] / acc[3])) for i in range(3))
            else:
                row += b"\0\0\0"
            row.append(int(round(alpha)))
        rows.append(bytes(row))
    return b"".join(rows)


def png(size, raw):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    for size in SIZES:
        with open(os.path.join(here, "parservelmora-%d.png" % size), "wb") as f:
            f.write(png(size, render(size)))


if __name__ == "__main__":
    main()
