"""Shared pieces of the FM bank measurements: the bank as the source holds
it, patch renders through patch_render, MIDI test songs, and the figures
(share above 10 kHz, level, periodicity pitch, envelope class, brightness)."""

import os
import re
import struct
import subprocess
import sys
from math import gcd

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

RATE = 44100
HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
BANK_SOURCE = os.path.join(ROOT, "src", "machine", "drivers", "fm_banks.cpp")
RENDERER = os.environ.get("PATCH_RENDER", "/tmp/fm_bank_patch_render")
NUKED_GAIN = 3.5  # kept in step with opl_synth.h by read_gains()

FIXED_MELODIC = {0, 15, 78, 127}

# ---------------------------------------------------------------- the bank

ROW = re.compile(r"^\s*\{((?:0x[0-9A-Fa-f]{2},\s*){10}0x[0-9A-Fa-f]{2})\},\s*//\s*(\d+)\s+(.*)$")


def read_bank(path=BANK_SOURCE):
    """The melodic rows: {program: (bytes, name)}."""
    bank = {}
    with open(path) as f:
        for line in f:
            m = ROW.match(line)
            if m:
                values = [int(v, 16) for v in m.group(1).split(",")]
                bank[int(m.group(2))] = (values, m.group(3).strip())
    return bank


def write_bank(bank, path=BANK_SOURCE):
    """Rewrites the melodic rows in place, keeping every other line."""
    out = []
    with open(path) as f:
        for line in f:
            m = ROW.match(line)
            if m and int(m.group(2)) in bank:
                program = int(m.group(2))
                values, name = bank[program]
                indent = line[: len(line) - len(line.lstrip())]
                text = ", ".join("0x%02X" % v for v in values)
                line = "%s{%s}, // %d %s\n" % (indent, text, program, name)
            out.append(line)
    with open(path, "w") as f:
        f.writelines(out)


def read_gains():
    text = open(os.path.join(ROOT, "src", "synth", "opl_synth.h")).read()
    nuked = float(re.search(r"opl_nuked_gain\s*=\s*([0-9.]+)", text).group(1))
    mame = float(re.search(r"opl_mame_gain\s*=\s*([0-9.]+)", text).group(1))
    return nuked, mame


def mult_value(field):
    """A multiplier field's factor, in halves: field 0 is one half."""
    table = [1, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 20, 24, 24, 30, 30]
    return table[field & 0x0F]


def periodicity_factor(patch):
    """The pitch of a patch against the written frequency: the greatest
    common divisor of its two multipliers."""
    return gcd(mult_value(patch[0]), mult_value(patch[1])) / 2.0


# ---------------------------------------------------------------- renders

def ensure_renderer():
    src = os.path.join(HERE, "patch_render.cpp")
    if not os.path.exists(RENDERER) or os.path.getmtime(RENDERER) < os.path.getmtime(src):
        flags = subprocess.check_output(["pkg-config", "--cflags", "--libs", "adplug"], text=True).split()
        subprocess.check_call(["g++", "-O2", "-std=c++20", "-o", RENDERER, src] + flags)


def render_script(lines, core="nuked", gain=None):
    if gain is None:
        gain = read_gains()[0 if core == "nuked" else 1]
    out = subprocess.run([RENDERER, core, str(gain)], input=("\n".join(lines) + "\n").encode(),
                         capture_output=True, text=False, check=True).stdout
    x = np.frombuffer(out, dtype=np.float32).astype(np.float64)
    # rounded to 16 bits as the player writes them: the chip's residual at
    # full attenuation (about -96 dBFS, mostly above 10 kHz) rounds away
    return np.rint(np.clip(x * 32767.0, -32768, 32767)) / 32768.0


HOLD_MS, HOLD_TAIL_MS = 2000, 500
ARP = [48, 52, 55, 60, 64, 67, 72, 76, 79, 84]
ARP_ON_MS, ARP_OFF_MS = 150, 30
ARP_TAIL_MS = 500


def note_script(patch, velocity, note=60, transpose=0):
    """A held note then the arpeggio, each from a fresh chip; returns the
    script and the segment bounds in samples."""
    hexes = " ".join("%02X" % b for b in patch)
    note += transpose
    lines = ["reset", "patch " + hexes, "on 0 %d %d" % (note, velocity), "wait %d" % HOLD_MS,
             "off 0 %d" % note, "wait %d" % HOLD_TAIL_MS, "reset", "patch " + hexes]
    for n in ARP:
        n += transpose
        lines += ["on 0 %d %d" % (n, velocity), "wait %d" % ARP_ON_MS, "off 0 %d" % n,
                  "wait %d" % ARP_OFF_MS]
    lines.append("wait %d" % ARP_TAIL_MS)
    held = (0, ms(HOLD_MS + HOLD_TAIL_MS))
    arp_len = len(ARP) * (ARP_ON_MS + ARP_OFF_MS) + ARP_TAIL_MS
    arp = (held[1], held[1] + ms(arp_len))
    return lines, held, arp


def ms(t):
    return int(t * RATE / 1000)


# ---------------------------------------------------------------- figures

def db(x):
    return 10 * np.log10(max(x, 1e-30))


def rms_db(x):
    return db(np.mean(x * x)) if len(x) else -300.0


def hf_share_db(x, cutoff=10000.0):
    """Energy above the cutoff against the total, in dB."""
    if len(x) < 16:
        return -300.0
    power = np.abs(np.fft.rfft(x * np.hanning(len(x)))) ** 2
    freqs = np.fft.rfftfreq(len(x), 1 / RATE)
    total = power.sum()
    return db(power[freqs >= cutoff].sum() / total) if total > 0 else -300.0


def centroid_hz(x):
    power = np.abs(np.fft.rfft(x * np.hanning(len(x)))) ** 2
    freqs = np.fft.rfftfreq(len(x), 1 / RATE)
    return float((power * freqs).sum() / max(power.sum(), 1e-30))


def frames_db(x, frame_ms=10):
    n = ms(frame_ms)
    count = len(x) // n
    f = x[: count * n].reshape(count, n)
    return 10 * np.log10(np.mean(f * f, axis=1) + 1e-20)


def envelope_class(x, hold_ms=HOLD_MS):
    """struck (decays while held), swelling (slow to reach its peak) or held."""
    env = frames_db(x[: ms(hold_ms)])
    peak_at = int(np.argmax(env))
    peak = env[peak_at]
    attack_ms = 10 * int(np.argmax(env >= peak - 3))
    end = np.mean(env[-50:])  # the last half second of the hold
    if peak < -80:
        return "silent", attack_ms, end - peak
    if attack_ms >= 150:
        return "swelling", attack_ms, end - peak
    if end - peak < -10:
        return "struck", attack_ms, end - peak
    return "held", attack_ms, end - peak


def acf_pitch_hz(x, min_hz=60.0, max_hz=2500.0):
    """The period by autocorrelation: the first peak near the highest one."""
    x = x - np.mean(x)
    n = len(x)
    transform = np.fft.rfft(x, 2 * n)
    r = np.fft.irfft(np.abs(transform) ** 2)[:n]
    lo, hi = int(RATE / max_hz), int(RATE / min_hz) + 1
    best = r[lo:hi].max()
    if best <= 0:
        return 0.0
    for lag in range(lo + 1, hi):
        if r[lag] >= 0.9 * best and r[lag] >= r[lag - 1] and r[lag] >= r[lag + 1]:
            a, b, c = r[lag - 1], r[lag], r[lag + 1]
            d = a - 2 * b + c
            shift = 0.5 * (a - c) / d if d != 0 else 0
            return RATE / (lag + shift)
    return 0.0


def chip_hz(note):
    f = [343, 363, 385, 408, 432, 458, 485, 514, 544, 577, 611, 647][note % 12]
    return f * 49716.0 / 2 ** (20 - min(note // 12, 7))


# ---------------------------------------------------------------- MIDI

from songs import vlq  # noqa: E402  the bench's one writer of variable-length quantities


def smf(events, division=480, tempo_us=500000):
    """events: (tick, bytes) in any order; one track, format 0."""
    events = sorted(events, key=lambda e: (e[0], e[1][0] & 0xF0 != 0x80))
    body = b"\x00\xff\x51\x03" + struct.pack(">I", tempo_us)[1:]
    now = 0
    for tick, data in events:
        body += vlq(tick - now) + data
        now = tick
    body += b"\x00\xff\x2f\x00"
    return (b"MThd" + struct.pack(">IHHH", 6, 0, 1, division) + b"MTrk" +
            struct.pack(">I", len(body)) + body)


def ticks(ms_):
    return int(round(ms_ * 480 / 500))  # 120 bpm, 480 per quarter: 0.96 tick per ms


VELOCITIES = [127, 100, 64, 32]
# the sections stand apart by long enough for every release to end: a note
# that takes over a voice still releasing starts its attack from there
SECTION_GAP_MS = 3000
SECTION_MS = HOLD_MS + HOLD_TAIL_MS + len(ARP) * (ARP_ON_MS + ARP_OFF_MS) + ARP_TAIL_MS + SECTION_GAP_MS


def program_song(program, channel=0):
    """One program at each velocity: held C4 then the arpeggio."""
    ev = [(0, bytes([0xC0 | channel, program]))]
    t = 100
    for v in VELOCITIES:
        ev += [(ticks(t), bytes([0x90 | channel, 60, v])),
               (ticks(t + HOLD_MS), bytes([0x80 | channel, 60, 0]))]
        a = t + HOLD_MS + HOLD_TAIL_MS
        for i, n in enumerate(ARP):
            s = a + i * (ARP_ON_MS + ARP_OFF_MS)
            ev += [(ticks(s), bytes([0x90 | channel, n, v])),
                   (ticks(s + ARP_ON_MS), bytes([0x80 | channel, n, 0]))]
        t += SECTION_MS
    ev.append((ticks(t), bytes([0xC0 | channel, program])))
    return smf(ev)


def song_sections(program_song_len_ms=None):
    """Sample bounds (held, arpeggio) per velocity of program_song."""
    out = []
    t = 100
    for v in VELOCITIES:
        held = (ms(t), ms(t + HOLD_MS + HOLD_TAIL_MS))
        arp = (held[1], ms(t + SECTION_MS - SECTION_GAP_MS))
        out.append((v, held, arp))
        t += SECTION_MS
    return out
