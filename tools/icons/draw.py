#!/usr/bin/env python3
"""Draws the product mark and writes the icon files and the web interface's logo.

    python3 tools/icons/draw.py

The mark: a rounded indigo square with a white ring and a slanted stroke through its lower
right, the letter Q drawn as a pen stroke. Pixels are averaged over 4 x 4 samples.
Writes icons/32x32.png, icons/128x128.png, icons/128x128@2x.png, icons/icon.ico,
icons/icon.icns and web/assets/logo.png (all from the same drawing).
"""
import math
import pathlib
import struct
import zlib

ROOT = pathlib.Path(__file__).resolve().parents[2]
TOP = (0x4F, 0x46, 0xE5)
BOTTOM = (0x37, 0x30, 0xA3)
SAMPLES = 4


def rounded_square(x, y, radius=0.2):
    # distance-based test for a square of side 1 with rounded corners
    cx = min(max(x, radius), 1 - radius)
    cy = min(max(y, radius), 1 - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius * radius


def on_stroke(x, y, ax, ay, bx, by, width):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)))
    px, py = ax + t * dx, ay + t * dy
    return (x - px) ** 2 + (y - py) ** 2 <= (width / 2) ** 2


def mark(x, y):
    """The colour (r, g, b, a) at a point of the unit square."""
    if not rounded_square(x, y):
        return (0, 0, 0, 0)
    r = math.hypot(x - 0.47, y - 0.46)
    if abs(r - 0.24) <= 0.055 or on_stroke(x, y, 0.56, 0.58, 0.78, 0.80, 0.11):
        return (255, 255, 255, 255)
    top, bottom = TOP, BOTTOM
    return tuple(round(top[i] + (bottom[i] - top[i]) * y) for i in range(3)) + (255,)


def render(size):
    rows = []
    for py in range(size):
        row = bytearray()
        for px in range(size):
            acc = [0, 0, 0, 0]
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    c = mark((px + (sx + 0.5) / SAMPLES) / size, (py + (sy + 0.5) / SAMPLES) / size)
                    for i in range(3):
                        acc[i] += c[i] * c[3]
                    acc[3] += c[3]
            alpha = acc[3] / (SAMPLES * SAMPLES)
            if acc[3]:
                row += bytes(round(acc[i] / acc[3]) for i in range(3))
            else:
                row += b"\0\0\0"
            row.append(round(alpha))
        rows.append(bytes(row))
    return rows


def png(rows):
    size = len(rows)
    raw = b"".join(b"\0" + r for r in rows)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def ico(images):
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in images:
        out += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return out + b"".join(data for _, data in images)


def icns(entries):
    body = b"".join(kind + struct.pack(">I", 8 + len(data)) + data for kind, data in entries)
    return b"icns" + struct.pack(">I", 8 + len(body)) + body


def main():
    small, medium, large = (png(render(s)) for s in (32, 128, 256))
    icons = ROOT / "icons"
    (icons / "32x32.png").write_bytes(small)
    (icons / "128x128.png").write_bytes(medium)
    (icons / "128x128@2x.png").write_bytes(large)
    (icons / "icon.ico").write_bytes(ico([(32, small), (128, medium), (256, large)]))
    (icons / "icon.icns").write_bytes(icns([(b"ic07", medium), (b"ic08", large)]))
    (ROOT / "web" / "assets" / "logo.png").write_bytes(medium)


if __name__ == "__main__":
    main()
