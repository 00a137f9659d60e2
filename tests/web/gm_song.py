#!/usr/bin/env python3
"""Writes a short song that plays differently as General MIDI: a GM reset
at the start, lyrics, a melody with a pitch bend and the sustain pedal, a
bass line under volume and expression, a chord pad, and a drum pattern on
channel 9 (kick, snare, hats). Two bars at 120 bpm; with "loop", marks
around beats 3 to 6 make a loop of them.
  gm_song.py PATH [loop]"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "bench"))
from songs import end_of_track, smf, vlq  # noqa: E402  the bench's writers

BEAT = 96  # the bench's division


def timed(events):
    """(tick, bytes) in any order to a track body of delta times."""
    body, now = b"", 0
    for tick, data in sorted(events, key=lambda event: event[0]):
        body += vlq(tick - now) + data
        now = tick
    return body + end_of_track()


def note(events, channel, tick, key, length, velocity=100):
    events.append((tick, bytes([0x90 | channel, key, velocity])))
    events.append((tick + length, bytes([0x80 | channel, key, 0])))


def control(channel, number, value):
    return bytes([0xB0 | channel, number, value])


def bend(channel, value):
    return bytes([0xE0 | channel, value & 0x7F, value >> 7])


def meta(kind, data):
    return b"\xff" + bytes([kind]) + vlq(len(data)) + data


# the conductor: tempo, then the GM reset before any note (F0, its length, the rest through F7)
gm_reset = b"\x7e\x7f\x09\x01\xf7"
conductor = [(0, meta(0x51, (500000).to_bytes(3, "big"))), (0, b"\xf0" + vlq(len(gm_reset)) + gm_reset),
             (0, meta(0x03, b"GM test"))]
if sys.argv[2:] == ["loop"]:
    conductor += [(2 * BEAT, meta(0x06, b"loopStart")), (6 * BEAT, meta(0x06, b"loopEnd"))]

# channel 0: the melody with its lyrics, a bend up and back, the pedal held over two notes
melody = [(0, bytes([0xC0, 73])), (0, control(0, 7, 110))]
for i, (key, syllable) in enumerate(((72, b"la "), (74, b"li "), (76, b"lo "), (79, b"lu"))):
    note(melody, 0, i * BEAT, key, BEAT - 8)
    melody.append((i * BEAT, meta(0x05, syllable)))
melody += [(4 * BEAT + BEAT // 2, bend(0, 0x2000 + 0x1000)), (5 * BEAT, bend(0, 0x2000 - 0x0800)),
           (5 * BEAT + BEAT // 2, bend(0, 0x2000))]
note(melody, 0, 4 * BEAT, 77, 2 * BEAT - 8)
melody += [(6 * BEAT, control(0, 64, 127)), (7 * BEAT + BEAT // 2, control(0, 64, 0))]
note(melody, 0, 6 * BEAT, 76, BEAT // 2)
note(melody, 0, 7 * BEAT, 72, BEAT // 4)

# channel 1: the bass, its volume and expression moving
bass = [(0, bytes([0xC1, 33])), (0, control(1, 7, 100)), (0, control(1, 11, 127))]
for i in range(8):
    note(bass, 1, i * BEAT, 36 if i < 4 else 41, BEAT // 2, 110)
    bass.append((i * BEAT, control(1, 11, 127 - 12 * i)))
bass += [(4 * BEAT, control(1, 7, 70))]

# channel 2: a pad chord per bar
pad = [(0, bytes([0xC2, 89])), (0, control(2, 7, 80))]
for bar, chord in enumerate(((60, 64, 67), (65, 69, 72))):
    for key in chord:
        note(pad, 2, bar * 4 * BEAT, key, 4 * BEAT - 4, 70)

# channel 9: kick on 1 and 3, snare on 2 and 4, closed hats on the eighths, a crash at the end
drums = []
for beat in range(8):
    note(drums, 9, beat * BEAT, 36 if beat % 2 == 0 else 38, BEAT // 4, 120)
    for half in range(2):
        note(drums, 9, beat * BEAT + half * BEAT // 2, 42, BEAT // 8, 80)
note(drums, 9, 8 * BEAT, 49, BEAT, 110)

with open(sys.argv[1], "wb") as out:
    out.write(smf([timed(track) for track in (conductor, melody, bass, pad, drums)], BEAT))
