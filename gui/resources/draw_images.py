#!/usr/bin/env python3
"""Draws the toolkit's built-in images (arrows, eject, knob, transport symbols) as PNG files
beside this script. Shapes are polygons and circles filled with 4x4 supersampling; run it again
after changing a shape and commit the PNGs."""
import os
import struct
import zlib

SAMPLES = 4
LIGHT = (236, 236, 236)
KNOB_DARK = (70, 72, 76)
KNOB_LIGHT = (160, 163, 168)


def inside_polygon(x, y, points):
    inside = False
    j = len(points) - 1
    for i, (xi, yi) in enumerate(points):
        xj, yj = points[j]
        if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
            inside = not inside
        j = i
    return inside


def render(width, height, shapes):
    """shapes: list of (test(x, y) -> bool, (r, g, b)); later shapes paint over earlier ones."""
    pixels = bytearray()
    for py in range(height):
        pixels.append(0)  # filter type: none
        for px in range(width):
            totals = [0.0, 0.0, 0.0]
            covered = 0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    x = px + (sx + 0.5) / SAMPLES
                    y = py + (sy + 0.5) / SAMPLES
                    colour = None
                    for test, rgb in shapes:
                        if test(x, y):
                            colour = rgb
                    if colour:
                        covered += 1
                        for c in range(3):
                            totals[c] += colour[c]
            if covered:
                pixels.extend(int(t / covered) for t in totals)
                pixels.append(round(255 * covered / (SAMPLES * SAMPLES)))
            else:
                pixels.extend((0, 0, 0, 0))
    return bytes(pixels)


def write_png(name, width, height, shapes):
    raw = render(width, height, shapes)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), name + ".png"), "wb") as out:
        out.write(png)


def polygon(points, rgb=LIGHT):
    return (lambda x, y: inside_polygon(x, y, points), rgb)


def rect(x0, y0, x1, y1, rgb=LIGHT):
    return (lambda x, y: x0 <= x < x1 and y0 <= y < y1, rgb)


def circle(cx, cy, r, rgb):
    return (lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r, rgb)


def main():
    # Scroller arrows, 12 x 12.
    write_png("COMMON_ARROWUP", 12, 12, [polygon([(6, 3), (10.5, 8.5), (1.5, 8.5)])])
    write_png("COMMON_ARROWDOWN", 12, 12, [polygon([(1.5, 3.5), (10.5, 3.5), (6, 9)])])
    write_png("COMMON_ARROWLEFT", 12, 12, [polygon([(3, 6), (8.5, 1.5), (8.5, 10.5)])])
    write_png("COMMON_ARROWRIGHT", 12, 12, [polygon([(3.5, 1.5), (9, 6), (3.5, 10.5)])])
    # The pop-up button's arrow: a small downward triangle, 8 x 5.
    write_png("COMMON_POPUPARROW", 8, 5, [polygon([(0, 0), (8, 0), (4, 5)])])
    # Eject, 16 x 16: a triangle over a bar.
    write_png("COMMON_EJECT", 16, 16, [polygon([(8, 2), (14, 9), (2, 9)]), rect(2, 11, 14, 14)])
    # Knob, 24 x 24: a shaded disc with a pointer line.
    knob = [circle(12, 12, 11, KNOB_DARK), circle(11.2, 11.2, 9.5, KNOB_LIGHT), circle(12, 12, 8.5, KNOB_DARK)]
    pointer = [(11, 3), (13, 3), (13, 10), (11, 10)]
    write_png("COMMON_KNOB", 24, 24, knob + [polygon(pointer)])
    # Transport, 20 x 20.
    write_png("PLAY", 20, 20, [polygon([(5, 3), (17, 10), (5, 17)])])
    write_png("PAUSE", 20, 20, [rect(4, 3, 8.5, 17), rect(11.5, 3, 16, 17)])
    write_png("FORWARD", 20, 20, [polygon([(2, 4), (10, 10), (2, 16)]), polygon([(10, 4), (18, 10), (10, 16)])])
    write_png("REWIND", 20, 20, [polygon([(18, 4), (10, 10), (18, 16)]), polygon([(10, 4), (2, 10), (10, 16)])])


if __name__ == "__main__":
    main()
