"""Every melodic program as a fixture: C4 (261.6 Hz) held 1 s at velocity
93, ours (--gm -d fm) beside FluidSynth. Per program: the lowest partial
within 20 dB of the strongest (where the ear puts the pitch, in semitones
from C4), the harmonics of C4 within 30 dB of the strongest, and the
spectral centroid; then how many programs have five or more such harmonics.

    /usr/bin/python3 bench/gm/programs.py BUILD WORK [programs...]
"""

import sys

import numpy as np

import gmlib

C4 = 261.6256


def lowest_partial_semitones(x):
    f, p = gmlib.power_spectrum(x, 16384)
    band = (f > 30) & (f < 16000)
    f, p = f[band], p[band]
    strongest = np.max(p)
    peaks = [i for i in range(1, len(p) - 1)
             if p[i] >= p[i - 1] and p[i] >= p[i + 1] and p[i] >= strongest / 100]
    return 12 * np.log2(f[peaks[0]] / C4) if peaks else float("nan")


def main():
    build, work = sys.argv[1], sys.argv[2]
    programs = [int(n) for n in sys.argv[3:]] or list(range(128))
    events = []
    for i, program in enumerate(programs):
        t = 0.5 + 1.5 * i
        events.append((t - 0.1, 0xC0, program, 0))
        events += gmlib.note(t, 0, 60, 93, 1.0)
    events.append((0.5 + 1.5 * len(programs), 0xB0, 7, 100))
    path = gmlib.write_song(work, "programs", events)
    ours = gmlib.render_ours(build, path, work + "/programs_ours.wav")
    fluid = gmlib.render_fluid(path, work + "/programs_fluid.wav")
    rich = [0, 0]
    print("prog  pitch st (ours fluid)  harmonics (ours fluid)  centroid Hz (ours fluid)")
    for i, program in enumerate(programs):
        row = []
        for k, x in enumerate((ours, fluid)):
            a = gmlib.segment(x, 0.55 + 1.5 * i, 0.9)
            n = gmlib.harmonics_within(a, C4)
            rich[k] += n >= 5
            row.append((lowest_partial_semitones(a), n, gmlib.centroid_hz(a)))
        print("%4d  %6.1f %6.1f          %3d %3d                %6.0f %6.0f" % (
            program, row[0][0], row[1][0], row[0][1], row[1][1], row[0][2], row[1][2]))
    print("programs with 5+ harmonics within 30 dB: ours %d, FluidSynth %d, of %d" % (rich[0], rich[1], len(programs)))


if __name__ == "__main__":
    main()
