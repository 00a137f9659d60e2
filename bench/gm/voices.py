"""Voices on real General MIDI songs: per song, the share of the file's
melodic notes (channels other than 10) that the chip keys off more than
50 ms before the file ends them (its note-off, or the sustain pedal's lift),
on the OPL2 (--chip opl2: 9 voices), on the OPL3 (18) and on two OPL3s
(--chips 2: 36); then the median and the worst song, and the render's speed
OPL3 / OPL2 and two OPL3s / OPL2 (the best of three renders of each song). The chip's side is read from a VGM capture: each
key-on is matched to the file's note that starts within 5 ms of it at the
nearest pitch (within 2.5 semitones, for bends; of key-ons within a
semitone of the nearest, the one keyed off nearest the note's end).

    /usr/bin/python3 bench/gm/voices.py BUILD WORK [SONG.mid...]
    (no songs: simutrans-data's and planetblupi's)
"""

import glob
import math
import os
import subprocess
import sys
import time

import numpy as np

import songs

SONGS = ["/usr/share/games/simutrans/music/*.mid", "/usr/share/planetblupi/music/*.mid"]
CHIP_HZ = 49716.0
EARLY_S = 0.05
ONSET_S = 0.005


def file_notes(path):
    """The melodic notes: [(start s, end s, channel, key)], the end where the
    file lets go of the note (a note-off, the pedal's lift, a strike again)."""
    notes, started, held, pedal, now = [], {}, {}, [False] * 16, 0.0
    for e in songs.file_events(path):
        now, status, ch = e[0], e[1] & 0xF0, e[1] & 0x0F
        if ch == 9 or len(e) < 4:
            continue
        key = (ch, e[2])
        if status == 0x90 and e[3] > 0:
            for sounding in (started, held):
                if key in sounding:
                    notes.append((sounding.pop(key), now) + key)
            started[key] = now
        elif status in (0x80, 0x90) and key in started:
            if pedal[ch]:
                held[key] = started.pop(key)
            else:
                notes.append((started.pop(key), now) + key)
        elif status == 0xB0 and e[2] == 64:
            pedal[ch] = e[3] >= 64
            if not pedal[ch]:
                for k in [k for k in held if k[0] == ch]:
                    notes.append((held.pop(k), now) + k)
    notes += [(s, now) + k for k, s in list(started.items()) + list(held.items())]
    return sorted(notes)


def chip_notes(writes):
    """Each key-on of a voice: [(on s, off s, pitch as a MIDI note)]."""
    low, since, out = [0] * 36, [None] * 36, []
    end = writes[-1][0] if writes else 0.0
    for t, reg, value in writes:
        r, voice = reg & 0xFF, (reg & 0xFF) % 16 + 9 * (reg >> 8)
        if 0xA0 <= r <= 0xA8:
            low[voice] = value
        elif 0xB0 <= r <= 0xB8:
            on = bool(value & 0x20)
            if since[voice] is not None and not on:
                out.append((since[voice][0], t, since[voice][1]))
                since[voice] = None
            if on and since[voice] is None:
                fnumber, block = (value & 3) << 8 | low[voice], value >> 2 & 7
                hz = fnumber * CHIP_HZ / 2 ** (20 - block)
                since[voice] = (t, 69 + 12 * math.log2(hz / 440) if hz > 0 else -99)
    out += [(s[0], end, s[1]) for s in since if s is not None]
    return sorted(out)


SAME_PITCH = 1.0  # semitones: key-ons this near the nearest are the same note on different channels


def cut_share(notes, keyed):
    """The share of notes keyed off more than EARLY_S before their end. Two
    channels may strike the same key at once (a doubling, one of them bent):
    among the key-ons as near in pitch as the nearest, the note's is the one
    keyed off nearest its end, so one note's early end is not read as
    another's."""
    taken, cut, at = [False] * len(keyed), 0, 0
    for start, end, _, key in notes:
        while at < len(keyed) and keyed[at][0] < start - ONSET_S:
            at += 1
        near = []
        for i in range(at, len(keyed)):
            if keyed[i][0] > start + ONSET_S:
                break
            d = abs(keyed[i][2] - key)
            if not taken[i] and d < 2.5:
                near.append((d, i))
        if not near:
            cut += end - start > EARLY_S  # never sounded
            continue
        nearest = min(d for d, _ in near)
        best = min((i for d, i in near if d <= nearest + SAME_PITCH), key=lambda i: abs(keyed[i][1] - end))
        taken[best] = True
        cut += end - keyed[best][1] > EARLY_S
    return cut / len(notes) if notes else 0.0


CHIPS = [("opl2", ("--chip", "opl2")), ("opl3", ("--chip", "opl3")), ("opl3x2", ("--chip", "opl3", "--chips", "2"))]


def render_s(build, song, work, chip):
    best = float("inf")
    for _ in range(3):
        start = time.perf_counter()
        subprocess.run([os.path.join(build, "velkaro"), "--no-config", "--gm", "-d", "fm", *chip,
                        "--screen", "none", "-o", os.path.join(work, "speed.wav"), song],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        best = min(best, time.perf_counter() - start)
    return best


def main():
    build, work = sys.argv[1], sys.argv[2]
    paths = sys.argv[3:] or sorted(p for pattern in SONGS for p in glob.glob(pattern))
    rows = []
    print("song                                   notes  cut>50ms OPL2  OPL3  2xOPL3   render s OPL2  OPL3 2xOPL3")
    for song in paths:
        name = os.path.splitext(os.path.basename(song))[0]
        notes = file_notes(song)
        shares = [cut_share(notes, chip_notes(songs.chip_writes(
            build, song, os.path.join(work, name + "_" + chip + ".vgm"), options)))
            for chip, options in CHIPS]
        speeds = [render_s(build, song, work, options) for _, options in CHIPS]
        rows.append(shares + speeds)
        print("%-38s %5d    %5.1f%% %5.1f%%  %5.1f%%    %6.2f %6.2f %6.2f" % (
            name[:38], len(notes), *(100 * s for s in shares), *speeds))
    r = np.array(rows)
    print("cut > 50 ms: OPL2 median %.1f%%, worst %.1f%%; OPL3 median %.1f%%, worst %.1f%%; "
          "two OPL3s median %.1f%%, worst %.1f%% (%d songs)" % (
              100 * np.median(r[:, 0]), 100 * np.max(r[:, 0]), 100 * np.median(r[:, 1]), 100 * np.max(r[:, 1]),
              100 * np.median(r[:, 2]), 100 * np.max(r[:, 2]), len(r)))
    for label, column in (("OPL3", 4), ("two OPL3s", 5)):
        print("render time %s / OPL2: all songs %.3f, median song %.3f, worst %.3f" % (
            label, np.sum(r[:, column]) / np.sum(r[:, 3]), np.median(r[:, column] / r[:, 3]),
            np.max(r[:, column] / r[:, 3])))


if __name__ == "__main__":
    main()
