#!/usr/bin/python3
"""The bass drum's onset click, and the rhythm section's levels.

Usage: drums.py [--mod50 HEX ...] [--core nuked|mame]
Each rhythm instrument is hit as the driver hits it (percussion entry 0 on
its voice, the rhythm operators of the reset, at velocity 100 and 127, notes
36 and 60); for the bass drum the figure is the RMS of the render high-passed
at 10 kHz over the 2 ms from the onset (first sample above -50 dBFS) against
the RMS of the first 100 ms, and the hit's peak. --mod50 tries values of the
bass drum modulator level in place of the table's.
"""

import re
import sys

import numpy as np

import fmlib as L

ONSET = 10 ** (-50 / 20)


def rhythm_operators():
    text = open(L.BANK_SOURCE).read()
    table = text[text.index("fm_rhythm_operators[] = {"):]
    table = table[: table.index("};")]
    return [(int(r, 16), int(v, 16)) for r, v in re.findall(r"\{0x([0-9A-F]{2}), 0x([0-9A-F]{2})\}", table)]


def highpass(x, cutoff=10000.0):
    """Two second-order Butterworth sections: a fourth-order high-pass."""
    w = np.tan(np.pi * cutoff / L.RATE)
    y = np.asarray(x, dtype=np.float64)
    for q in (0.5411961, 1.3065630):
        n = 1 / (1 + w / q + w * w)
        b0, b1, b2 = n, -2 * n, n
        a1, a2 = 2 * (w * w - 1) * n, (1 - w / q + w * w) * n
        out = np.zeros_like(y)
        x1 = x2 = y1 = y2 = 0.0
        for i, v in enumerate(y):
            o = b0 * v + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2
            x2, x1, y2, y1 = x1, v, y1, o
            out[i] = o
        y = out
    return y


def onset_figure(x):
    above = np.nonzero(np.abs(x) > ONSET)[0]
    if len(above) == 0:
        return None
    at = above[0]
    hp = highpass(x[at: at + L.ms(100)])
    click = np.sqrt(np.mean(hp[: L.ms(2)] ** 2))
    body = np.sqrt(np.mean(x[at: at + L.ms(100)] ** 2))
    return 20 * np.log10(click / body + 1e-20), 20 * np.log10(np.max(np.abs(x[at: at + L.ms(300)])))


def scaled(b, v):
    return (b & 0xC0) | (63 - (63 - (b & 0x3F)) * v // 127)


def hit_script(instrument, note, velocity, operators):
    """instrument 0-4: bass drum, snare, tom-tom, top cymbal, hi-hat."""
    voice = [6, 7, 8, 8, 7][instrument]
    bit = [0x10, 0x08, 0x04, 0x02, 0x01][instrument]
    o = [0, 1, 2, 8, 9, 10, 16, 17, 18][voice]
    p = [0x10, 0x11, 0x22, 0x0B, 0xF8, 0xF3, 0x77, 0x06, 0x02, 0x00, 0x38]
    f = [343, 363, 385, 408, 432, 458, 485, 514, 544, 577, 611, 647][note % 12]
    block = min(note // 12, 7)
    lines = ["reset"] + ["reg %X %X" % rv for rv in operators] + ["reg BD 20"]
    lines += ["reg %X %X" % (0x20 + o, p[0]), "reg %X %X" % (0x60 + o, p[4]),
              "reg %X %X" % (0x80 + o, p[6]), "reg %X %X" % (0xC0 + voice, p[10])]
    if voice == 6:
        lines.append("reg %X %X" % (0x43 + o, scaled(p[3], velocity)))
    else:
        lines.append("reg %X %X" % (0x40 + o, scaled(p[2], velocity)))
    lines += ["reg %X %X" % (0xA0 + voice, f & 0xFF), "reg BD %X" % (0x20 | bit),
              "reg %X %X" % (0xB0 + voice, block << 2 | f >> 8), "wait 400",
              "reg BD 20", "wait 300"]
    return lines


def main():
    args = sys.argv[1:]
    core = "nuked"
    if "--core" in args:
        core = args[args.index("--core") + 1]
    L.ensure_renderer()
    base = rhythm_operators()
    tries = [None]
    if "--mod50" in args:
        tries = [int(v, 16) for v in args[args.index("--mod50") + 1:] if not v.startswith("-") and v not in ("nuked", "mame")]
    for value in tries:
        ops = [rv for rv in base if rv[0] != 0x50 or value is None]
        if value is not None:
            ops.append((0x50, value))
        label = "table" if value is None else "50h=%02X" % value
        for note in (36, 60):
            for velocity in (127, 100):
                x = L.render_script(hit_script(0, note, velocity, ops), core)
                click, peak = onset_figure(x)
                print("%-8s bass drum note %d vel %3d: onset %6.1f dB, peak %6.1f dBFS, "
                      "pitch %5.1f Hz" % (label, note, velocity, click, peak,
                                          L.acf_pitch_hz(x[L.ms(5):L.ms(80)], 20, 500)))
    names = ["bass drum", "snare", "tom-tom", "top cymbal", "hi-hat"]
    for i, name in enumerate(names):
        x = L.render_script(hit_script(i, 36, 100, base), core)
        print("%-10s vel 100: peak %6.1f dBFS, RMS first 100 ms %6.1f dBFS" %
              (name, 20 * np.log10(np.max(np.abs(x)) + 1e-20), L.rms_db(x[: L.ms(100)])))


if __name__ == "__main__":
    main()
