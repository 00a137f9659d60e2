#!/usr/bin/env python3
"""Writes a dense test song: TRACKS tracks, a note event every STEP ticks for SECONDS."""
import struct
import sys


def vlq(value):
    out = [value & 0x7F]
    value >>= 7
    while value:
        out.insert(0, 0x80 | (value & 0x7F))
        value >>= 7
    return bytes(out)


def main():
    path, seconds, tracks = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    division, step = 96, 2  # 600 ms per quarter: 12.5 ms a step
    steps = seconds * 1000 * division // (600 * step)
    chunks = []
    for t in range(tracks):
        body = bytearray()
        channel = t % 16
        for i in range(steps // 2):
            note = 36 + (i * 7 + t * 5) % 24
            body += vlq(0 if i == 0 else step) + bytes([0x90 | channel, note, 100])
            body += vlq(step) + bytes([0x80 | channel, note, 0])
        body += vlq(0) + b"\xff\x2f\x00"
        chunks.append(b"MTrk" + struct.pack(">I", len(body)) + bytes(body))
    with open(path, "wb") as f:
        f.write(b"MThd" + struct.pack(">IHHH", 6, 1, tracks, division) + b"".join(chunks))


main()
