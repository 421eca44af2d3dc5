#!/usr/bin/env python3
"""The three bitmaps of the progress gauge, written into a GUI folder:

    gauge_bitmaps.py GUI_DIR

GEFondjauge.bmp   120 x 32  background; its magenta (255, 0, 255) corners are
                            cut out of the window's shape
GEjaugeVide.bmp   120 x 14  the empty bar, drawn at (0, 18)
GEjaugePleine.bmp 120 x 14  the full bar, drawn over it up to the position

BMP layout written (little-endian): file header "BM", file size (4), two
reserved words (0), pixel offset 54 (4); 40-byte information header: 40,
width, height (positive: bottom-up rows), planes 1, 24 bits, compression 0,
image size, 2835 x 2835 pixels per metre, 0 colours; then the rows, bottom
row first, blue-green-red per pixel, each row padded to 4 bytes.
Standard library only; the same call writes the same bytes.
"""

import os
import struct
import sys

MAGENTA = (255, 0, 255)
WIDTH, HEIGHT, BAR_HEIGHT = 120, 32, 14


def bmp(width, height, pixel):
    """pixel(x, y) -> (r, g, b) with y = 0 the top row."""
    row_size = (width * 3 + 3) & ~3
    rows = []
    for y in range(height - 1, -1, -1):
        row = bytearray()
        for x in range(width):
            r, g, b = pixel(x, y)
            row += bytes((b, g, r))
        row += b"\0" * (row_size - len(row))
        rows.append(bytes(row))
    data = b"".join(rows)
    header = struct.pack("<2sIHHI", b"BM", 54 + len(data), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(data), 2835, 2835, 0, 0)
    return header + info + data


def rounded(x, y, w, h, radius):
    """True when (x, y) lies outside a rectangle with rounded corners."""
    cx = radius if x < radius else (w - 1 - radius if x > w - 1 - radius else None)
    cy = radius if y < radius else (h - 1 - radius if y > h - 1 - radius else None)
    if cx is None or cy is None:
        return False
    return (x - cx) ** 2 + (y - cy) ** 2 > radius * radius


def background(x, y):
    if rounded(x, y, WIDTH, HEIGHT, 6):
        return MAGENTA
    if x == 0 or y == 0 or x == WIDTH - 1 or y == HEIGHT - 1:
        return (40, 60, 110)
    return (236, 240, 248)


def bar(fill, edge):
    def pixel(x, y):
        if x == 0 or y == 0 or x == WIDTH - 1 or y == BAR_HEIGHT - 1:
            return edge
        # A soft vertical shade: lighter at the top.
        k = 1.0 - 0.25 * y / BAR_HEIGHT
        return tuple(min(255, int(c * k + 255 * (1 - k) * 0.3)) for c in fill)
    return pixel


def main(argv):
    if len(argv) != 1:
        print("usage: gauge_bitmaps.py GUI_DIR", file=sys.stderr)
        return 2
    out = argv[0]
    os.makedirs(out, exist_ok=True)
    files = {
        "GEFondjauge.bmp": bmp(WIDTH, HEIGHT, background),
        "GEjaugeVide.bmp": bmp(WIDTH, BAR_HEIGHT, bar((210, 214, 222), (120, 126, 140))),
        "GEjaugePleine.bmp": bmp(WIDTH, BAR_HEIGHT, bar((40, 110, 200), (20, 50, 110))),
    }
    for name, data in files.items():
        with open(os.path.join(out, name), "wb") as fh:
            fh.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
