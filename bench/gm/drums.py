"""Each General MIDI drum once a second on channel 10, ours (--gm -d fm)
beside FluidSynth: per drum the spectral centroid and the noise share of
its first 400 ms, and its peak level.

    /usr/bin/python3 bench/gm/drums.py BUILD WORK [notes...]
"""

import sys

import gmlib

CLASSES = {35: "kick", 36: "kick", 38: "snare", 40: "snare", 42: "closed hat", 46: "open hat",
           49: "crash", 51: "ride", 45: "low tom", 50: "high tom"}


def main():
    build, work = sys.argv[1], sys.argv[2]
    notes = [int(n) for n in sys.argv[3:]] or list(range(35, 82))
    events = []
    for i, key in enumerate(notes):
        events += gmlib.note(0.5 + i, 9, key, 100, 0.1)
    events.append((0.5 + len(notes), 0xB0, 7, 100))  # the end, a second after the last
    path = gmlib.write_song(work, "drums", events)
    ours = gmlib.render_ours(build, path, work + "/drums_ours.wav")
    fluid = gmlib.render_fluid(path, work + "/drums_fluid.wav")
    print("note class        centroid Hz (ours fluid)  noise share (ours fluid)  peak dB (ours fluid)")
    for i, key in enumerate(notes):
        a = gmlib.segment(ours, 0.5 + i, 0.4)
        b = gmlib.segment(fluid, 0.5 + i, 0.4)
        print("%3d  %-11s %7.0f %7.0f            %5.2f %5.2f              %6.1f %6.1f" % (
            key, CLASSES.get(key, ""), gmlib.centroid_hz(a), gmlib.centroid_hz(b),
            gmlib.noise_share(a), gmlib.noise_share(b), gmlib.loudest_db(a), gmlib.loudest_db(b)))


if __name__ == "__main__":
    main()
