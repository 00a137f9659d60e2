"""Real General MIDI songs through ours (--gm -d fm) beside FluidSynth: per
song the clipped samples, the RMS of each render, the most voices sounding
at once and the longest key-on of ours against the longest note the file
holds (a drone check), from the chip's register writes (a VGM capture);
then the medians, and the velocity step 64 -> 127 of each renderer.

    /usr/bin/python3 bench/gm/songs.py BUILD WORK [SONG.mid...]
    (no songs: simutrans-data's)
"""

import glob
import os
import struct
import subprocess
import sys

import numpy as np

import gmlib

SONGS = "/usr/share/games/simutrans/music/*.mid"
VGM_RATE = 44100


def chip_writes(build, midi_path, vgm_path, chip=()):
    """The chip writes of our render: [(seconds, register, value)], an
    OPL3's second set at 100h-1FFh, a second OPL3's at 200h-3FFh."""
    subprocess.run([os.path.join(build, "velkaro"), "--no-config", "--gm", "-d", "fm", "--screen", "none", *chip,
                    "-o", vgm_path + ".wav", "--capture", vgm_path, midi_path],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    data = open(vgm_path, "rb").read()
    offset = struct.unpack_from("<I", data, 0x34)[0] + 0x34 if len(data) > 0x38 else 0x40
    at, writes, samples = offset or 0x40, [], 0
    while at < len(data):
        op = data[at]
        if op in (0x5A, 0x5E, 0x5F, 0xAE, 0xAF):  # a YM3812's, a YMF262's two sets, the second chip's
            chip_set = {0x5F: 0x100, 0xAE: 0x200, 0xAF: 0x300}.get(op, 0)
            writes.append((samples / VGM_RATE, data[at + 1] | chip_set, data[at + 2]))
            at += 3
        elif op == 0x61:
            samples += struct.unpack_from("<H", data, at + 1)[0]
            at += 3
        elif op == 0x62:
            samples += 735
            at += 1
        elif op == 0x63:
            samples += 882
            at += 1
        elif 0x70 <= op <= 0x7F:
            samples += (op & 0x0F) + 1
            at += 1
        elif op == 0x66:
            break
        else:
            at += 3 if 0x50 <= op <= 0x5F or 0xA0 <= op <= 0xAF else 1
    return writes


def voice_figures(writes):
    """The most voices at once (keyed melodic voices plus rhythm instruments
    struck within their last 200 ms) and the longest key-on in seconds."""
    keyed_since = [None] * 36
    longest = 0.0
    most = 0
    rhythm_struck = [-1.0] * 5
    rhythm = 0
    for t, reg, value in writes:
        if 0xB0 <= reg & 0xFF <= 0xB8:
            v = (reg & 0xFF) - 0xB0 + 9 * (reg >> 8)
            on = bool(value & 0x20)
            if on and keyed_since[v] is None:
                keyed_since[v] = t
            elif not on and keyed_since[v] is not None:
                longest = max(longest, t - keyed_since[v])
                keyed_since[v] = None
        elif reg == 0xBD:
            for i in range(5):
                bit = 0x10 >> i
                if value & 0x20 and value & bit and not rhythm & bit:
                    rhythm_struck[i] = t
            rhythm = value if value & 0x20 else 0
        else:
            continue
        ringing = sum(1 for s in rhythm_struck if s >= 0 and t - s < 0.2)
        most = max(most, sum(k is not None for k in keyed_since) + ringing)
    end = writes[-1][0] if writes else 0
    for s in keyed_since:
        if s is not None:
            longest = max(longest, end - s)
    return most, longest


def file_events(path):
    """The file's channel events, in seconds at its tempo: [(s, status, data...)]."""
    data = open(path, "rb").read()
    division = struct.unpack_from(">H", data, 12)[0]
    at, events = 14, []
    while at + 8 <= len(data):
        kind, length = data[at:at + 4], struct.unpack_from(">I", data, at + 4)[0]
        body, at = data[at + 8:at + 8 + length], at + 8 + length
        if kind != b"MTrk":
            continue
        i, tick, status = 0, 0, 0
        while i < len(body):
            delta, i = gmlib.read_vlq(body, i)
            tick += delta
            if body[i] & 0x80:
                status = body[i]
                i += 1
            if status == 0xFF:
                meta = body[i]
                n, i = gmlib.read_vlq(body, i + 1)
                if meta == 0x51:
                    events.append((tick, "tempo", int.from_bytes(body[i:i + 3], "big")))
                i += n
            elif status in (0xF0, 0xF7):
                n, i = gmlib.read_vlq(body, i)
                i += n
            else:
                size = 1 if status & 0xF0 in (0xC0, 0xD0) else 2
                d = body[i:i + size]
                i += size
                events.append((tick, "ch", status, *d))
    events.sort(key=lambda e: e[0])
    tempo, last_tick, now, timed = 500000, 0, 0.0, []
    for e in events:
        now += (e[0] - last_tick) * tempo / 1e6 / division
        last_tick = e[0]
        if e[1] == "tempo":
            tempo = e[2]
        else:
            timed.append((now,) + e[2:])
    return timed


def longest_file_note(path):
    """The longest note of the file in seconds (note-on to its note-off, or
    under the sustain pedal to its lift, the note struck again or the end),
    at the file's tempo."""
    started, pedal, held, longest, now = {}, [False] * 16, {}, 0.0, 0.0
    for e in file_events(path):
        now = e[0]
        e = (None, None) + e[1:]
        status, ch = e[2] & 0xF0, e[2] & 0x0F
        if ch == 9:
            continue
        if status == 0x90 and e[4] > 0:
            for sounding in (started, held):  # struck again while sounding: a new tone from here
                if (ch, e[3]) in sounding:
                    longest = max(longest, now - sounding.pop((ch, e[3])))
            started[(ch, e[3])] = now
        elif status in (0x80, 0x90) and (ch, e[3]) in started:
            if pedal[ch]:
                held[(ch, e[3])] = started.pop((ch, e[3]))
            else:
                longest = max(longest, now - started.pop((ch, e[3])))
        elif status == 0xB0 and e[3] == 64:
            pedal[ch] = e[4] >= 64
            if not pedal[ch]:
                for key in [k for k in held if k[0] == ch]:
                    longest = max(longest, now - held.pop(key))
    for start in list(started.values()) + list(held.values()):  # held to the end
        longest = max(longest, now - start)
    return longest


def velocity_step(build, work):
    events = gmlib.note(0.5, 0, 69, 127, 0.6) + gmlib.note(1.5, 0, 69, 64, 0.6) + [(2.5, 0xB0, 7, 100)]
    path = gmlib.write_song(work, "velocity", events)
    steps = []
    for x in (gmlib.render_ours(build, path, work + "/velocity_ours.wav"),
              gmlib.render_fluid(path, work + "/velocity_fluid.wav")):
        steps.append(gmlib.loudest_db(gmlib.segment(x, 0.5, 0.6)) - gmlib.loudest_db(gmlib.segment(x, 1.5, 0.6)))
    return steps


def sounding(x):
    """The samples of the render's louder part (10 ms windows above -60 dBFS)."""
    n = 441
    frames = x[: len(x) // n * n].reshape(-1, n)
    keep = np.sqrt(np.mean(frames ** 2, axis=1)) > 10 ** (-60 / 20)
    return frames[keep].ravel()


def main():
    build, work = sys.argv[1], sys.argv[2]
    songs = sys.argv[3:] or sorted(glob.glob(SONGS))
    rows = []
    print("song                                   clip(ours fluid)  RMS dB(ours fluid)  voices  longest key-on s (ours file)")
    for song in songs:
        name = os.path.splitext(os.path.basename(song))[0]
        ours = gmlib.render_ours(build, song, os.path.join(work, name + "_ours.wav"))
        fluid = gmlib.render_fluid(song, os.path.join(work, name + "_fluid.wav"))
        most, longest = voice_figures(chip_writes(build, song, os.path.join(work, name + ".vgm")))
        file_longest = longest_file_note(song)
        row = (gmlib.clipped(ours), gmlib.clipped(fluid), gmlib.rms_db(sounding(ours)),
               gmlib.rms_db(sounding(fluid)), most, longest, file_longest)
        rows.append(row)
        print("%-38s %6d %6d      %6.1f %6.1f     %3d     %6.1f %6.1f" % ((name[:38],) + row))
    r = np.array(rows)
    print("medians: clipped %d / %d, RMS %.1f / %.1f dB (ours - FluidSynth %.1f dB), voices %d (most %d), "
          "longest key-on beyond the file's longest note: most %.1f s" % (
              np.median(r[:, 0]), np.median(r[:, 1]), np.median(r[:, 2]), np.median(r[:, 3]),
              np.median(r[:, 2] - r[:, 3]), np.median(r[:, 4]), np.max(r[:, 4]), np.max(r[:, 5] - r[:, 6])))
    ours_step, fluid_step = velocity_step(build, work)
    print("velocity 64 -> 127: ours %.1f dB, FluidSynth %.1f dB (40 log10 gives %.1f)" % (
        ours_step, fluid_step, 40 * np.log10(127 / 64)))


if __name__ == "__main__":
    main()
