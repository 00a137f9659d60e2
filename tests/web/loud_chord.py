#!/usr/bin/env python3
"""Writes a song of one six-note chord at full velocity on the piano patch,
half a second long: loud enough on the FM chip to clip at a high gain.
  loud_chord.py PATH"""
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "bench"))
from songs import vlq  # noqa: E402  the bench's one writer of variable-length quantities

notes = (48, 52, 55, 60, 64, 67)
body = vlq(0) + bytes([0xC0, 0])
for note in notes:
    body += vlq(0) + bytes([0x90, note, 127])
for i, note in enumerate(notes):
    body += vlq(0 if i else 96) + bytes([0x80, note, 0])
body += vlq(0) + b"\xff\x2f\x00"
with open(sys.argv[1], "wb") as out:
    out.write(b"MThd" + struct.pack(">IHHH", 6, 0, 1, 96) + b"MTrk" + struct.pack(">I", len(body)) + body)
