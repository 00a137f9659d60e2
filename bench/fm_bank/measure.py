#!/usr/bin/python3
"""Every melodic program through the built player, beside FluidSynth.

Usage: measure.py BUILD_DIR WORK_DIR [programs...]
Writes one song per program (held C4 then an arpeggio C3-C6 at velocities
127, 100, 64, 32), renders it with the player (as is, and at --transpose -12
to compare with FluidSynth at the same pitch) and with FluidSynth, and prints
per program: share above 10 kHz per velocity, level, periodicity pitch,
envelope class and brightness beside FluidSynth's; then the agreement.
"""

import os
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

import numpy as np

import fmlib as L

SOUNDFONT = "/usr/share/sounds/sf2/FluidR3_GM.sf2"


def read_wav(path):
    import wave
    with wave.open(path) as w:
        data = np.frombuffer(w.readframes(w.getnframes()), dtype=np.int16).astype(np.float64)
        if w.getnchannels() == 2:
            data = data.reshape(-1, 2).mean(axis=1)
    return data / 32768.0


def aligned(x):
    """Shifted so that the first note starts where the song puts it."""
    above = np.nonzero(np.abs(x) > 3e-4)[0]
    if len(above) == 0:
        return x
    shift = above[0] - L.ms(100)
    if shift > 0:
        return x[shift:]
    return np.concatenate([np.zeros(-shift), x])


def render_all(build, work, programs):
    velkaro = os.path.join(build, "velkaro")
    jobs = []
    for p in programs:
        mid = os.path.join(work, "p%03d.mid" % p)
        with open(mid, "wb") as f:
            f.write(L.program_song(p))
        jobs.append([velkaro, "-d", "fm", "--screen", "none", "-o", mid[:-4] + "_fm.wav", mid])
        jobs.append([velkaro, "-d", "fm", "--screen", "none", "--transpose", "-12", "-o",
                     mid[:-4] + "_fm12.wav", mid])
        if not os.path.exists(mid[:-4] + "_fs.wav"):
            jobs.append(["fluidsynth", "-ni", "-R", "0", "-C", "0", "-g", "0.2", "-F",
                         mid[:-4] + "_fs.wav", "-r", "44100", SOUNDFONT, mid])
    with ThreadPoolExecutor(os.cpu_count()) as pool:
        list(pool.map(lambda c: subprocess.run(c, capture_output=True, check=True), jobs))


def figures(x):
    """Per velocity: hf (held, arp), level, class; brightness at 100."""
    out = {}
    for v, held, arp in L.song_sections():
        h, a = x[held[0]:held[1]], x[arp[0]:arp[1]]
        out[v] = {
            "hf": max(L.hf_share_db(h), L.hf_share_db(a)),
            "level": max(L.rms_db(h[: L.ms(500)]), L.rms_db(a)),
            "class": L.envelope_class(h)[0],
            "centroid": L.centroid_hz(np.concatenate([h, a])),
            "pitch": L.acf_pitch_hz(h[L.ms(200):L.ms(700)]),
        }
    return out


def spearman(a, b):
    ra = np.argsort(np.argsort(a))
    rb = np.argsort(np.argsort(b))
    return float(np.corrcoef(ra, rb)[0, 1])


def main():
    build, work = sys.argv[1], sys.argv[2]
    programs = [int(p) for p in sys.argv[3:]] or list(range(128))
    os.makedirs(work, exist_ok=True)
    render_all(build, work, programs)
    bank = L.read_bank()
    rows = {}
    for p in programs:
        base = os.path.join(work, "p%03d" % p)
        rows[p] = (figures(aligned(read_wav(base + "_fm.wav"))),
                   figures(aligned(read_wav(base + "_fm12.wav"))),
                   figures(aligned(read_wav(base + "_fs.wav"))))
    print("hf: share above 10 kHz at General MIDI pitch (--transpose -12)\n"
          "prog name                      hf127  hf100  hf64   hf32 | fs100 | lvl127 lvl32 | "
          "pitch/want | class ours/fs | centroid ours/fs")
    for p in programs:
        fm, fm12, fs = rows[p]
        name = bank[p][1][:24] if p in bank else ""
        want = L.chip_hz(60) * L.periodicity_factor(bank[p][0]) if p in bank else 0
        print("%3d  %-24s %6.1f %6.1f %6.1f %6.1f | %5.1f | %6.1f %6.1f | %6.1f/%6.1f | %-8s %-8s | %5.0f %5.0f"
              % (p, name, fm12[127]["hf"], fm12[100]["hf"], fm12[64]["hf"], fm12[32]["hf"], fs[100]["hf"],
                 fm[127]["level"], fm[32]["level"], fm[32]["pitch"], want,
                 fm12[100]["class"], fs[100]["class"], fm12[100]["centroid"], fs[100]["centroid"]))
    scored = [p for p in programs if p not in L.FIXED_MELODIC]
    agree = sum(rows[p][1][100]["class"] == rows[p][2][100]["class"] for p in scored)
    print("envelope class agreement: %d/%d = %.0f%%" % (agree, len(scored), 100.0 * agree / max(1, len(scored))))
    if len(scored) > 2:
        for v in (127, 100):
            rho = spearman([rows[p][1][v]["centroid"] for p in scored],
                           [rows[p][2][v]["centroid"] for p in scored])
            print("brightness rank correlation (Spearman, velocity %d): %.2f" % (v, rho))
    pitched = [p for p in scored if p < 112]
    bad_hf = [(p, v) for p in pitched for v in L.VELOCITIES if rows[p][1][v]["hf"] > -25]
    print("pitched programs over -25 dB above 10 kHz:", bad_hf)
    fx = [p for p in scored if p >= 112]
    bad_fx = [p for p in fx if any(abs(rows[p][1][v]["hf"] - rows[p][2][v]["hf"]) > 10 for v in L.VELOCITIES)]
    print("effects 112-126 more than 10 dB from FluidSynth above 10 kHz:", bad_fx)
    quiet = [p for p in programs if rows[p][0][32]["level"] < -40]
    print("programs below -40 dBFS at velocity 32:", quiet)
    lv = [rows[p][0][127]["level"] for p in pitched]
    print("levels at 127 (pitched): min %.1f median %.1f max %.1f" % (min(lv), np.median(lv), max(lv)) if lv else "")


if __name__ == "__main__":
    main()
