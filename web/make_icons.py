#!/usr/bin/env python3
"""Writes the app icons as PNGs, drawn as favicon.svg draws them (its frame
and its note, the shapes below are that file's): systems that install the
page want raster icons of set sizes, and a "maskable" one whose drawing
keeps inside the middle circle a launcher may cut it to.
   make_icons.py OUT_DIR"""
import math
import struct
import sys
import zlib

FRAME = (0x00, 0x00, 0xAA)
EDGE = (0x55, 0xFF, 0xFF)
NOTE = (0xFF, 0xFF, 0x55)
# favicon.svg's note: M13 8v12.2a3.6 3.6 0 1 0 2 3.3V12l7-2v7.2a3.6 3.6 0 1 0 2 3.3V6z
NOTE_PATH = [("line", (13, 8)), ("line", (13, 20.2)), ("arc", (15, 23.5)), ("line", (15, 12)), ("line", (22, 10)),
             ("line", (22, 17.2)), ("arc", (24, 20.5)), ("line", (24, 6))]
HEAD_RADIUS = 3.6
SUBROWS = 4  # samples a pixel row for the note's edges


def arc_points(start, end, radius, steps=48):
    """The SVG arc from start to end (large arc, counter-clockwise), as points."""
    hx, hy = (start[0] - end[0]) / 2, (start[1] - end[1]) / 2
    root = math.sqrt(max(radius * radius - hx * hx - hy * hy, 0) / (hx * hx + hy * hy))
    # large-arc 1 and sweep 0 differ: the centre is on the positive side
    cx, cy = root * hy + (start[0] + end[0]) / 2, -root * hx + (start[1] + end[1]) / 2
    a0 = math.atan2(start[1] - cy, start[0] - cx)
    a1 = math.atan2(end[1] - cy, end[0] - cx)
    sweep = a1 - a0
    if sweep > 0:
        sweep -= 2 * math.pi  # sweep 0: the angle falls
    return [(cx + radius * math.cos(a0 + sweep * i / steps), cy + radius * math.sin(a0 + sweep * i / steps))
            for i in range(1, steps + 1)]


def note_polygon():
    points = []
    for kind, point in NOTE_PATH:
        points.extend(arc_points(points[-1], point, HEAD_RADIUS) if kind == "arc" else [point])
    return points


def frame_distance(x, y):
    """Signed distance to the edge of the frame (rect 1,3 30x26, corners of 3)."""
    qx, qy = abs(x - 16) - (15 - 3), abs(y - 16) - (13 - 3)
    return math.hypot(max(qx, 0), max(qy, 0)) + min(max(qx, qy), 0) - 3


def note_coverage(size, scale, offset):
    """Per pixel, how much of it the note covers (scanlines, even-odd)."""
    polygon = [(x * scale + offset, y * scale + offset) for x, y in note_polygon()]
    edges = list(zip(polygon, polygon[1:] + polygon[:1]))
    cover = [[0.0] * size for _ in range(size)]
    for row in range(size):
        for sub in range(SUBROWS):
            y = row + (sub + 0.5) / SUBROWS
            xs = sorted(a[0] + (y - a[1]) * (b[0] - a[0]) / (b[1] - a[1])
                        for a, b in edges if (a[1] <= y) != (b[1] <= y))
            for left, right in zip(xs[0::2], xs[1::2]):
                left, right = max(left, 0), min(right, size)
                for column in range(int(left), min(int(math.ceil(right)), size)):
                    cover[row][column] += (min(right, column + 1) - max(left, column)) / SUBROWS
    return cover


def blend(under, over, amount):
    return tuple(round(u + (o - u) * amount) for u, o in zip(under, over))


def draw(size, maskable):
    """RGBA rows: the framed icon, or a full square with the note in its safe middle."""
    if maskable:
        scale = size / 32 * 0.62
        cover = note_coverage(size, scale, size / 2 - 16.5 * scale)
    else:
        scale = size / 32
        cover = note_coverage(size, scale, 0)
    rows = []
    for row in range(size):
        line = bytearray()
        for column in range(size):
            if maskable:
                colour, alpha = FRAME, 1.0
            else:
                d = frame_distance((column + 0.5) / scale, (row + 0.5) / scale) * scale
                inside = min(max(0.5 - d, 0), 1)
                edge = min(max(0.5 - (abs(d) - scale), 0), 1)  # the 2-unit stroke on the edge
                colour, alpha = blend(FRAME, EDGE, edge), max(inside, edge)
            colour = blend(colour, NOTE, min(cover[row][column], 1))
            if cover[row][column] > 0:
                alpha = max(alpha, min(cover[row][column], 1))
            line += bytes(colour) + bytes([round(alpha * 255)])
        rows.append(bytes(line))
    return rows


def png(rows):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    size = len(rows)
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    pixels = zlib.compress(b"".join(b"\0" + row for row in rows), 9)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", pixels) + chunk(b"IEND", b"")


def main():
    out = sys.argv[1]
    for name, size, maskable in (("icon-192.png", 192, False), ("icon-512.png", 512, False),
                                 ("icon-maskable-512.png", 512, True)):
        with open(f"{out}/{name}", "wb") as file:
            file.write(png(draw(size, maskable)))


if __name__ == "__main__":
    main()
