#!/usr/bin/env python3
"""Draws the app's icon, data/app/quelt.png (512x512 RGBA): a blue rounded
square holding a white screen outline on its stand. Run again after a change;
the PNG is kept in the repository."""
import struct
import sys
import zlib

SIZE = 512
SS = 4  # samples per axis per pixel


def rounded_box(x, y, x0, y0, x1, y1, r):
    cx = min(max(x, x0 + r), x1 - r)
    cy = min(max(y, y0 + r), y1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r and x0 <= x <= x1 and y0 <= y <= y1


def white_at(x, y):
    # The screen: a ring between two rounded boxes.
    outer = rounded_box(x, y, 116, 132, 396, 338, 34)
    inner = rounded_box(x, y, 144, 160, 368, 310, 12)
    if outer and not inner:
        return True
    if 242 <= x <= 270 and 338 <= y <= 392:  # the neck
        return True
    return rounded_box(x, y, 180, 380, 332, 406, 13)  # the foot


def main(path):
    rows = []
    top, bottom = (0x2B, 0x8A, 0xF0), (0x0E, 0x5C, 0xC4)
    for py in range(SIZE):
        row = bytearray([0])
        t = py / (SIZE - 1)
        blue = tuple(round(a + (b - a) * t) for a, b in zip(top, bottom))
        for px in range(SIZE):
            inside = white = 0
            for sy in range(SS):
                for sx in range(SS):
                    x, y = px + (sx + 0.5) / SS, py + (sy + 0.5) / SS
                    if rounded_box(x, y, 24, 24, 488, 488, 104):
                        inside += 1
                        white += white_at(x, y)
            n = SS * SS
            if inside == 0:
                row += b"\0\0\0\0"
                continue
            w = white / inside
            colour = [round(c + (255 - c) * w) for c in blue]
            row += bytes(colour + [round(255 * inside / n)])
        rows.append(bytes(row))
    raw = zlib.compress(b"".join(rows), 9)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", raw) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "data/app/quelt.png")
