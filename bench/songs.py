#!/usr/bin/env python3
"""Writes the benchmark songs; every one is the same for the same arguments.

  songs.py dense PATH [SECONDS [TRACKS [VARIANT]]]  a conductor track of tempo changes and
        TRACKS - 1 tracks over all 16 channels: chords, fast runs, controllers (default 320 s: 5 minutes as played, 12)
  songs.py clock PATH      1,000 passes of exactly 10 ms, long overlapping notes (10 s)
  songs.py big PATH        64 tracks of 65,535 bytes each, a short song
  songs.py one PATH        one track, a few notes: the idle footprint
  songs.py collection DIR COUNT [SECONDS]  COUNT dense songs, each a variant of its own
  songs.py flood PATH MIB bends|notes  MIB MiB of pitch bends (or note ons and offs) all at tick 0,
        in tracks of 65,535 bytes: a flood at one instant, for the render's memory bound
  songs.py tracks PATH COUNT [one]  COUNT tracks of one note each, a tick apart (65,535:
        15 s; General MIDI's loader); "one": the same notes, in the same order, on one track
"""
import os
import random
import struct
import sys

DIVISION = 96
TRACK_LIMIT = 65535  # a track body's largest size


def vlq(value):
    out = [value & 0x7F]
    value >>= 7
    while value:
        out.insert(0, 0x80 | (value & 0x7F))
        value >>= 7
    return bytes(out)


def smf(tracks, division=DIVISION, track_limit=TRACK_LIMIT):
    chunks = []
    for body in tracks:
        assert len(body) <= track_limit, len(body)
        chunks.append(b"MTrk" + struct.pack(">I", len(body)) + bytes(body))
    return b"MThd" + struct.pack(">IHHH", 6, 1, len(tracks), division) + b"".join(chunks)


def end_of_track():
    return vlq(0) + b"\xff\x2f\x00"


def tempo_event(delta, tempo_us):
    return vlq(delta) + b"\xff\x51\x03" + struct.pack(">I", tempo_us)[1:]


def conductor(rng, seconds):
    """Tempo changes every 4 beats; returns the body and the song's length in ticks."""
    body, elapsed_ms, ticks = bytearray(), 0, 0
    tempo_ms = 600
    body += tempo_event(0, tempo_ms * 1000)
    while elapsed_ms < seconds * 1000:
        step = 4 * DIVISION
        elapsed_ms += step * tempo_ms // DIVISION
        ticks += step
        tempo_ms = rng.choice((300, 400, 500, 600, 750))
        body += tempo_event(step, tempo_ms * 1000)
    return body, ticks


def part(rng, channels, length_ticks):
    """Chords, fast runs and a controller now and then, until length_ticks."""
    body, events, now = bytearray(), [], 0
    for channel in channels:
        program = 0 if channel == 9 else rng.randrange(128)
        events.append((0, bytes([0xC0 | channel, program])))
    while now < length_ticks:
        channel = rng.choice(channels)
        kind = rng.random()
        if kind < 0.35:  # a chord
            root = rng.randrange(36, 72)
            length = rng.choice((24, 48, 96))
            for interval in (0, 4, 7, 11)[: rng.randrange(2, 5)]:
                events.append((now, bytes([0x90 | channel, root + interval, rng.randrange(40, 128)])))
                events.append((now + length, bytes([0x80 | channel, root + interval, 0])))
            now += rng.choice((12, 24, 48))
        elif kind < 0.9:  # a fast run
            note = rng.randrange(48, 84)
            for _ in range(rng.randrange(4, 12)):
                events.append((now, bytes([0x90 | channel, note, rng.randrange(60, 128)])))
                events.append((now + 3, bytes([0x90 | channel, note, 0])))
                note = max(24, min(108, note + rng.choice((-3, -2, -1, 1, 2, 3))))
                now += rng.choice((3, 4, 6))
            now += rng.choice((0, 6, 12))
        elif kind < 0.95:
            events.append((now, bytes([0xB0 | channel, rng.choice((7, 10, 64, 102)), rng.randrange(128)])))
            now += 6
        else:
            events.append((now, bytes([0xE0 | channel, 0, rng.randrange(128)])))
            now += 6
    events = [e for e in events if e[0] <= length_ticks]
    events.sort(key=lambda e: e[0])
    last, status = 0, None
    for at, data in events:
        # running status: a repeated status byte is left out
        body += vlq(at - last) + (data[1:] if data[0] == status else data)
        last, status = at, data[0]
    return body + end_of_track()


def dense(path, seconds=320, tracks=12, variant=1):
    rng = random.Random(variant)
    tempo_body, length_ticks = conductor(rng, seconds)
    bodies = [tempo_body + end_of_track()]
    players = tracks - 1
    for t in range(players):
        # every channel has a player: 11 tracks cover the 16 channels
        channels = sorted({t % 16, (t + players) % 16} if t + players < 16 else {t % 16})
        bodies.append(part(rng, channels, length_ticks))
    write(path, smf(bodies))


def clock(path):
    """Division 50 at 500 ms a quarter: one tick is 10 ms; an event every tick."""
    body = bytearray(tempo_event(0, 500_000))
    held = []
    for tick in range(1000):
        note = 40 + (tick * 7) % 40
        body += vlq(0 if tick == 0 else 1) + bytes([0x90, note, 90])
        held.append(note)
        if len(held) > 100:  # notes of a second
            body += vlq(0) + bytes([0x80, held.pop(0), 0])
    body += vlq(1) + bytes([0xB0, 123, 0]) + end_of_track()
    write(path, smf([body], division=50))


def big(path):
    """Each body: a few notes, then a text that fills it to the largest size."""
    bodies = []
    for t in range(64):
        body = bytearray()
        for i in range(8):
            body += vlq(0 if i == 0 else 12) + bytes([0x90 | t % 16, 48 + i, 100])
            body += vlq(12) + bytes([0x80 | t % 16, 48 + i, 0])
        tail = end_of_track()
        room = TRACK_LIMIT - len(body) - len(tail) - 3  # the text's delta, FFh and type
        text_length = room - 3  # its length takes three bytes
        assert len(vlq(text_length)) == 3
        body += vlq(0) + b"\xff\x01" + vlq(text_length) + bytes(32 + i % 90 for i in range(text_length))
        body += tail
        assert len(body) == TRACK_LIMIT
        bodies.append(body)
    write(path, smf(bodies))


def one(path):
    body = bytearray()
    for i in range(4):
        body += vlq(0 if i == 0 else 48) + bytes([0x90, 60 + i, 100]) + vlq(48) + bytes([0x80, 60 + i, 0])
    write(path, smf([body + end_of_track()]))


def collection(folder, count, seconds=10):
    os.makedirs(folder, exist_ok=True)
    for n in range(count):
        dense(os.path.join(folder, "song%03d.mid" % n), seconds, 12, 1000 + n)


def many_tracks(path, count, merged=False):
    """Track k sounds one note from tick k for 200 ticks (2,184 ticks a
    quarter at 120 beats a minute: 65,535 tracks fill 15 s): every tick a
    pass of its own, the worst for a walk that visits every track."""
    division, length = 2184, 200
    notes = []  # (tick, track, kind, bytes); a tick's events in track order, as playback takes them
    for k in range(count):
        channel, note = k % 16, 36 + k % 48
        notes.append((k, k, 0, bytes([0x90 | channel, note, 80])))
        notes.append((k + length, k, 1, bytes([0x80 | channel, note, 0])))
    if not merged:
        bodies = [vlq(k) + notes[2 * k][3] + vlq(length) + notes[2 * k + 1][3] + end_of_track() for k in range(count)]
        write(path, smf(bodies, division))
        return
    notes.sort(key=lambda n: (n[0], n[1], n[2]))
    body, last = bytearray(), 0
    for at, _, _, data in notes:
        body += vlq(at - last) + data
        last = at
    write(path, smf([body + end_of_track()], division, track_limit=1 << 26))


def flood(path, mib, kind):
    """Every event at delta 0, in running status: bends between the range's
    ends under nine held notes, or a note on and off per key; each track on a
    channel of its own in turn."""
    bodies, size = [], 14
    target = mib * 1024 * 1024
    while size < target:
        room = min(TRACK_LIMIT, target - size - 8 - 8 - (36 if kind == "bends" else 0))
        body, n = bytearray(), 0
        status = 0xE0 | (len(bodies) % 16) if kind == "bends" else 0x90 | (len(bodies) % 16)
        if kind == "bends":  # held notes, so that every bend retunes voices
            for key in range(60, 69):
                body += bytes([0, 0x90 | (len(bodies) % 16), key, 100])
        body += b"\x00" + bytes([status])
        while len(body) + 3 + 8 <= room:
            if kind == "bends":
                body += bytes([0x7F, 0x7F]) if n % 2 else bytes([0, 0])  # every bend moves the pitch
            else:
                body += bytes([36 + n // 2 % 48, 0 if n % 2 else 100])
            body += b"\x00"
            n += 1
        body = body[:-1] + end_of_track()
        bodies.append(body)
        size += 8 + len(body)
    write(path, smf(bodies))


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def main():
    mode, args = sys.argv[1], sys.argv[2:]
    if mode == "dense":
        dense(args[0], *(int(a) for a in args[1:]))
    elif mode == "clock":
        clock(args[0])
    elif mode == "big":
        big(args[0])
    elif mode == "one":
        one(args[0])
    elif mode == "collection":
        collection(args[0], *(int(a) for a in args[1:]))
    elif mode == "flood":
        flood(args[0], int(args[1]), args[2])
    elif mode == "tracks":
        many_tracks(args[0], int(args[1]), args[2:] == ["one"])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
