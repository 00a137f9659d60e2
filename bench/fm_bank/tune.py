#!/usr/bin/python3
"""A first pass over the melodic bank against the targets, on patch renders
at General MIDI pitch (the driver's notes an octave down). The result is a
starting point, read and adjusted by ear and eye before it is kept.

Usage: tune.py [--write] [programs...]
The targets are this bank's own, set by instrument below (envelope class,
brightness); FluidSynth is only compared with afterwards (measure.py).
Per program:
  1. pitched programs (0-111): carrier multiplier 1, the modulator's the
     nearest whole ratio, so the patch sounds at its written frequency;
  2. the carrier envelope nudged until its class (struck, held, swelling)
     is the one set for the instrument;
  3. the modulator level: the brightest that keeps the share above 10 kHz
     at velocity 127 at or below the instrument's brightness target;
  4. the carrier level restored to the program's old loudness.
"""

import os
import sys
from multiprocessing import Pool

import numpy as np

import fmlib as L

TRANSPOSE = -12


def ranges(text):
    out = set()
    for part in text.split():
        a, _, b = part.partition("-")
        out.update(range(int(a), int(b or a) + 1))
    return out


# How each instrument behaves while its key is held.
STRUCK = ranges("0-3 6-15 24-28 32 34-38 45-47 55 62 88 98 99 104-108 112-118 127")
SWELLING = ranges("40-44 48 49 52 54 60 61 68 69 72 75 78 85 89-95 101 109 110 119-126")


def wanted_class(program):
    if program in STRUCK:
        return "struck"
    return "swelling" if program in SWELLING else "held"


# Brightness at velocity 127: the share above 10 kHz, in dB.
BRIGHTNESS = {
    -15: ranges("119"),
    -20: ranges("122 126"),
    -25: ranges("121 125"),
    -27: ranges("6 7 29 30 55 59 62 81 84 87 104 105 106 115 124"),
    -31: ranges("1 3 17 18 22 23 25 36 37 56 57 61 63 64 65 66 67 68 80 82 83 86 109 111 113"),
    -36: ranges("2 4 5 9 13 16 19 20 21 24 26 27 28 34 38 39 40 41 42 44 46 48 50 51 58 69 70 71 "
                "77 90 96 98 100 102 103 107 108 110 112 114 120 123"),
    -42: ranges("8 10 11 12 14 31 32 33 35 43 45 47 49 52 54 60 75 85 88 92 93 94 97 99 101 116 117 118"),
    -50: ranges("53 72 73 74 76 79 89 91 95"),
}


def brightness_target(program):
    for target, programs in BRIGHTNESS.items():
        if program in programs:
            return target
    return -36


def measure_patch(patch, velocity):
    lines, held, arp = L.note_script(patch, velocity, 60, TRANSPOSE)
    x = L.render_script(lines)
    h, a = x[held[0]:held[1]], x[arp[0]:arp[1]]
    cls, attack, decay = L.envelope_class(h)
    return {"hf": max(L.hf_share_db(h), L.hf_share_db(a)), "level": L.rms_db(h[: L.ms(500)]),
            "class": cls, "attack": attack, "decay": decay,
            "centroid": L.centroid_hz(np.concatenate([h, a]))}


MULTS = [0.5, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 10, 12, 12, 15, 15]


def field_for(ratio):
    best = min((abs(MULTS[f] - ratio), f) for f in range(1, 16) if f not in (11, 13, 15))
    return best[1]


def octave_fix(p):
    m, c = MULTS[p[0] & 15], MULTS[p[1] & 15]
    p[0] = (p[0] & 0xF0) | field_for(m / c)
    p[1] = (p[1] & 0xF0) | 1


def scaled_att(a, v):
    return 63 - (63 - a) * v // 127


def nudge_envelope(p, want, got):
    """One step of the carrier envelope toward the wanted class; False when
    nothing is left to change."""
    ca, cd = p[5] >> 4, p[5] & 15
    sl, rr = p[7] >> 4, p[7] & 15
    if want == "swelling":
        if got["attack"] < 200 and ca > 1:
            ca -= 1
            p[4] = (min(p[4] >> 4, ca + 1) << 4) | (p[4] & 15)
        elif got["decay"] < -7 and (sl > 0 or cd > 0):
            p[1] |= 0x20
            sl, cd = (max(sl - 2, 0), cd) if sl > 0 else (sl, cd - 1)
        else:
            return False
    else:
        if got["attack"] > 100 and ca < 15:
            ca += 1
        elif want == "struck" and got["decay"] > -13:
            if sl < 10:
                sl = 10
            elif cd < 15:
                cd += 1
            else:
                return False
        elif want == "held" and got["decay"] < -7:
            if not p[1] & 0x20:
                p[1] |= 0x20
            elif sl > 0:
                sl = max(sl - 2, 0)
            elif cd > 0:
                cd -= 1
            else:
                return False
        else:
            return False
    p[5] = (ca << 4) | cd
    p[7] = (sl << 4) | rr
    return True


def class_ok(want, got):
    if want == "swelling":
        return got["attack"] >= 200
    if got["attack"] > 100:
        return False
    return got["decay"] <= -13 if want == "struck" else got["decay"] >= -7


def tune(args):
    program, patch = args
    old = list(patch)
    p = list(patch)
    ref_level = measure_patch(old, 127)["level"]
    if program < 112:
        octave_fix(p)
    want = wanted_class(program)
    for _ in range(16):
        got = measure_patch(p, 100)
        if class_ok(want, got) or not nudge_envelope(p, want, got):
            break
    target = brightness_target(program)
    a = 0
    while a < 63:
        p[2] = (p[2] & 0xC0) | a
        if measure_patch(p, 127)["hf"] <= target:
            break
        a += 1
    p[2] = (p[2] & 0xC0) | a
    for _ in range(4):
        d = measure_patch(p, 127)["level"] - ref_level
        step = int(round(d / 0.75))
        if step == 0:
            break
        p[3] = (p[3] & 0xC0) | min(63, max(0, (p[3] & 0x3F) + step))
    return program, p, {v: measure_patch(p, v) for v in L.VELOCITIES}


def main():
    write = "--write" in sys.argv
    programs = [int(a) for a in sys.argv[1:] if a.isdigit()] or \
        [p for p in range(128) if p not in L.FIXED_MELODIC]
    L.ensure_renderer()
    bank = L.read_bank()
    with Pool(os.cpu_count()) as pool:
        results = pool.map(tune, [(p, bank[p][0]) for p in programs])
    for program, p, figs in results:
        print("%3d %-22s %s -> %s | %s | %s (%s)" % (
            program, bank[program][1][:22], " ".join("%02X" % b for b in bank[program][0]),
            " ".join("%02X" % b for b in p),
            " ".join("%d:%.1f" % (v, figs[v]["hf"]) for v in L.VELOCITIES),
            figs[100]["class"], wanted_class(program)))
        bank[program] = (p, bank[program][1])
    if write:
        L.write_bank(bank)


if __name__ == "__main__":
    main()
