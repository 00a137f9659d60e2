#!/usr/bin/env python3
"""Writes a song of MINUTES minutes: a note every two seconds, 1.5 s long,
over a cycle of pitches, so every part of a render has sound in it. With
STOP_S, an unlisted meta event (60h) at that second, where the program
stops unless unknown events are skipped; with "loop", loopStart and
loopEnd marks at a third and two thirds of it; a track name and a
copyright for the VGM's tag.
  long_song.py PATH MINUTES [STOP_S] [loop]"""
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "bench"))
from songs import vlq  # noqa: E402  the bench's one writer of variable-length quantities

DIVISION = 96  # at 120 beats a minute (set: the program's own default is slower), 192 ticks a second
path, minutes = sys.argv[1], float(sys.argv[2])
rest_args = sys.argv[3:]
loop = "loop" in rest_args
numbers = [arg for arg in rest_args if arg != "loop"]
stop_s = float(numbers[0]) if numbers else None
marks = [(minutes * 20, b"loopStart"), (minutes * 40, b"loopEnd")] if loop else []
pitches = (60, 62, 64, 67, 69, 72, 69, 67, 64, 62)
body = bytearray(vlq(0) + bytes([0xFF, 0x51, 3]) + (500000).to_bytes(3, "big"))
for meta, text in ((0x03, b"Long song"), (0x02, b"(c) nobody")):
    body += vlq(0) + bytes([0xFF, meta, len(text)]) + text
body += vlq(0) + bytes([0xC0, 0])
at_s = 0.0
rest = 0
for i in range(int(minutes * 30)):
    if stop_s is not None and at_s >= stop_s:
        body += vlq(rest) + bytes([0xFF, 0x60, 0])
        rest = 0
        stop_s = None
    if marks and at_s >= marks[0][0]:
        body += vlq(rest) + bytes([0xFF, 0x06, len(marks[0][1])]) + marks[0][1]
        rest = 0
        marks.pop(0)
    note = pitches[i % len(pitches)]
    body += vlq(rest) + bytes([0x90, note, 100]) + vlq(288) + bytes([0x80, note, 0])
    rest = 96
    at_s += 2
body += vlq(rest) + b"\xff\x2f\x00"
assert len(body) <= 65535, len(body)
with open(path, "wb") as out:
    out.write(b"MThd" + struct.pack(">IHHH", 6, 0, 1, DIVISION) + b"MTrk" + struct.pack(">I", len(body)) + body)
