#!/usr/bin/env python3
"""Writes the program icon, platform/latcheck.ico: an expansion card with its
bracket, two chips and the gold edge connector, as a 32x32 and a 16x16 image
of 16 colours. The output depends on nothing but this script, so running it
again gives the same bytes; the icon is committed, and the build needs no
Python.

Usage: scripts/make_icon.py [OUTPUT]   (default: platform/latcheck.ico)
"""

import os
import struct
import sys

# The standard 16-colour palette, as (red, green, blue).
PALETTE = [
    (0x00, 0x00, 0x00), (0x80, 0x00, 0x00), (0x00, 0x80, 0x00), (0x80, 0x80, 0x00),
    (0x00, 0x00, 0x80), (0x80, 0x00, 0x80), (0x00, 0x80, 0x80), (0xC0, 0xC0, 0xC0),
    (0x80, 0x80, 0x80), (0xFF, 0x00, 0x00), (0x00, 0xFF, 0x00), (0xFF, 0xFF, 0x00),
    (0x00, 0x00, 0xFF), (0xFF, 0x00, 0xFF), (0x00, 0xFF, 0xFF), (0xFF, 0xFF, 0xFF),
]
BLACK, GREEN, OLIVE, SILVER, GRAY, LIME, YELLOW = 0, 2, 3, 7, 8, 10, 11
CLEAR = None  # transparent: colour 0 under a set mask bit


def blank(size):
    return [[CLEAR] * size for _ in range(size)]


def fill(image, x0, y0, x1, y1, colour):
    """Fills the rectangle from (x0, y0) to (x1, y1), both corners included."""
    for y in range(y0, y1 + 1):
        for x in range(x0, x1 + 1):
            image[y][x] = colour


def box(image, x0, y0, x1, y1, colour, edge):
    fill(image, x0, y0, x1, y1, edge)
    fill(image, x0 + 1, y0 + 1, x1 - 1, y1 - 1, colour)


def draw_large():
    image = blank(32)
    fill(image, 1, 2, 6, 3, SILVER)  # bracket tab
    box(image, 1, 2, 3, 29, SILVER, GRAY)  # bracket
    box(image, 4, 6, 30, 21, GREEN, BLACK)  # board
    for x in range(9, 15, 2):  # pins of the large chip
        image[8][x] = SILVER
        image[17][x] = SILVER
    box(image, 8, 9, 15, 16, BLACK, GRAY)  # large chip
    box(image, 19, 10, 26, 14, BLACK, GRAY)  # small chip
    fill(image, 19, 17, 26, 17, OLIVE)  # trace
    image[8][27] = LIME  # activity light
    for x in range(7, 30, 2):  # edge connector, keyed between 16 and 19
        if not 16 <= x <= 19:
            fill(image, x, 22, x, 25, YELLOW)
    return image


def draw_small():
    image = blank(16)
    fill(image, 0, 1, 3, 1, SILVER)
    box(image, 0, 1, 1, 14, SILVER, GRAY)
    box(image, 2, 3, 15, 10, GREEN, BLACK)
    fill(image, 4, 5, 7, 8, BLACK)
    fill(image, 9, 5, 12, 7, BLACK)
    image[4][13] = LIME
    for x in (4, 6, 8, 11, 13):
        fill(image, x, 11, x, 12, YELLOW)
    return image


def row_bytes(bits):
    """Bytes of a bitmap row of `bits` bits, padded to a multiple of 4."""
    return (bits + 31) // 32 * 4


def encode(image):
    """One icon image: header, palette, 4-bit colour bitmap, 1-bit mask; both
    bitmaps bottom-up, as the format stores them."""
    size = len(image)
    colour_rows = []
    mask_rows = []
    for row in reversed(image):
        colours = [0 if c is CLEAR else c for c in row]
        packed = bytes((colours[i] << 4) | colours[i + 1] for i in range(0, size, 2))
        colour_rows.append(packed.ljust(row_bytes(4 * size), b"\0"))
        mask = 0
        for c in row:
            mask = (mask << 1) | (c is CLEAR)
        mask_bytes = mask.to_bytes(size // 8, "big")
        mask_rows.append(mask_bytes.ljust(row_bytes(size), b"\0"))
    bitmaps = b"".join(colour_rows) + b"".join(mask_rows)
    header = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, 4, 0, len(bitmaps), 0, 0, 16, 0)
    palette = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in PALETTE)
    return header + palette + bitmaps


def icon_file(images):
    encoded = [encode(image) for image in images]
    directory = struct.pack("<HHH", 0, 1, len(images))
    offset = len(directory) + 16 * len(images)
    entries = b""
    for image, data in zip(images, encoded):
        size = len(image)
        entries += struct.pack("<BBBBHHII", size, size, 16, 0, 1, 4, len(data), offset)
        offset += len(data)
    return directory + entries + b"".join(encoded)


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    output = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "platform", "latcheck.ico")
    with open(output, "wb") as out:
        out.write(icon_file([draw_large(), draw_small()]))


if __name__ == "__main__":
    main()
