#!/usr/bin/env python3
"""Writes a song of 30 short tracks: more than the screen has rows for.
  many_tracks.py PATH"""
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "bench"))
from songs import vlq  # noqa: E402  the bench's one writer of variable-length quantities


tracks = []
for track in range(30):
    channel = track % 16
    body = b""
    for i in range(4):
        note = 40 + track + i
        body += vlq(24 if i else track * 3) + bytes([0x90 | channel, note, 90])
        body += vlq(24) + bytes([0x80 | channel, note, 0])
    body += vlq(0) + b"\xff\x2f\x00"
    tracks.append(b"MTrk" + struct.pack(">I", len(body)) + body)
with open(sys.argv[1], "wb") as out:
    out.write(b"MThd" + struct.pack(">IHHH", 6, 1, len(tracks), 96) + b"".join(tracks))
