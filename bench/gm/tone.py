"""The default General MIDI bank as a listener hears it, ours (--gm -d fm)
beside FluidSynth: one line per measure, its figure and its target.

    /usr/bin/python3 bench/gm/tone.py BUILD WORK [--songs N] [--detail]

- drums in the mix: per real song, the drums' RMS against the rest's (the
  song rendered twice, once with only channel 10's notes, once without
  them), ours minus dry FluidSynth's (no reverb, no chorus); the median
  over the songs that have drums (N of them, 0: all).
- kit: each drum 35-59 struck alone at velocity 100, 3 s apart; its level
  (the loudest 10 ms) against the kick's (36), ours against FluidSynth's;
  of the snare, side stick, ride, crash and open hat (three strikes each)
  the centroid of the first 250 ms (no window) and the decay: how long the
  10 ms envelope takes to stay 20 dB under its peak.
- low end: every drum 35-81, its energy below 30 Hz against its whole.
- the MAME core's kit: each drum's level against its kick, against Nuked's.
- programs: each as C4 at velocity 93, held 1 s, then 1 s to ring out:
  plucked and struck programs' level at 0.9 s against their start,
  sustained programs' fall in the 150 ms after the release, harmonics
  within 30 dB, near sines (no second harmonic within 20 dB of the
  strongest), the level (the RMS of the first 500 ms: what a note sounds
  as, its attack more than its tail) against FluidSynth's once the median
  offset is taken out, and the effects 120-127 noise-like (noise share over 0.5)
  where FluidSynth's are.
"""

import concurrent.futures
import glob
import os
import sys

import numpy as np

import gmlib

SONGS = ["/usr/share/games/simutrans/music/*.mid", "/usr/share/planetblupi/music/*.mid"]
KICK = 36
KIT = list(range(35, 60))
SPECTRA = {38: "snare", 37: "side stick", 51: "ride", 49: "crash", 46: "open hat"}
HIT_S = 3.0
STRIKES = 3
PLUCKED = list(range(0, 16)) + list(range(24, 40)) + [45, 46] + list(range(104, 109))
SUSTAINED = list(range(16, 24)) + list(range(40, 45)) + list(range(48, 55)) + list(range(56, 96))
EFFECTS = list(range(120, 128))
C4 = 261.6256
NOTE_S, GAP_S = 1.0, 1.0


# ---------------------------------------------------------------- fixtures

def render_pair(build, work, name, events, cores=("nuked",)):
    path = gmlib.write_song(work, name, events)
    ours = {core: gmlib.render_ours(build, path, "%s/%s_%s.wav" % (work, name, core), core) for core in cores}
    fluid = gmlib.render_fluid(path, "%s/%s_fluid.wav" % (work, name))
    return ours, fluid


def envelope_db(x, window_s=0.01):
    n = int(window_s * gmlib.RATE)
    frames = len(x) // n
    if frames == 0:
        return np.array([-240.0])
    e = np.sqrt(np.mean(x[:frames * n].reshape(frames, n) ** 2, axis=1))
    return 20 * np.log10(np.maximum(e, 1e-12))


def decay_s(x, fall_db=20.0):
    env = envelope_db(x)
    peak = int(np.argmax(env))
    above = np.nonzero(env[peak:] > env[peak] - fall_db)[0]
    return (above[-1] + 1) * 0.01 if len(above) else 0.0


def below_db(x, hz=30.0):
    # one transform of the whole hit, which starts and ends in silence: a
    # window's edges would put energy at the lowest bins of a short hit
    p = np.abs(np.fft.rfft(x, 1 << 18)) ** 2
    f = np.fft.rfftfreq(1 << 18, 1 / gmlib.RATE)
    return 10 * np.log10(max(np.sum(p[f < hz]), 1e-30) / max(np.sum(p), 1e-30))


def hit_centroid_hz(x):
    """The centroid of a hit's first 250 ms, all of it weighed alike (a
    window would weigh its attack down)."""
    x = gmlib.segment(x, 0, 0.25)
    p = np.abs(np.fft.rfft(x, 1 << 15)) ** 2
    f = np.fft.rfftfreq(1 << 15, 1 / gmlib.RATE)
    band = (f >= 20) & (f <= 20000)
    return float(np.sum(f[band] * p[band]) / max(np.sum(p[band]), 1e-30))


def drums(build, work):
    """Every drum struck alone; the five measured for their spectra struck
    three times (ours differ from strike to strike: the noise runs on), and
    their centroid and decay the mean of the three."""
    notes = list(range(35, 82))
    order = notes + list(SPECTRA) * (STRIKES - 1)
    events = []
    for i, key in enumerate(order):
        events += gmlib.note(0.5 + HIT_S * i, 9, key, 100, 0.1)
    events.append((0.5 + HIT_S * len(order), 0xB0, 7, 100))
    ours, fluid = render_pair(build, work, "kit", events, ("nuked", "mame"))
    hits, strikes = {}, {}
    for name, x in (("nuked", ours["nuked"]), ("mame", ours["mame"]), ("fluid", fluid)):
        strikes[name] = {}
        for i, key in enumerate(order):
            strikes[name].setdefault(key, []).append(gmlib.segment(x, 0.5 + HIT_S * i, HIT_S - 0.05))
        hits[name] = {key: strikes[name][key][0] for key in notes}
    return notes, hits, strikes


def programs(build, work):
    events = []
    for program in range(128):
        t = 0.5 + (NOTE_S + GAP_S) * program
        events.append((t - 0.1, 0xC0, program, 0))
        events += gmlib.note(t, 0, 60, 93, NOTE_S)
    events.append((0.5 + (NOTE_S + GAP_S) * 128, 0xB0, 7, 100))
    ours, fluid = render_pair(build, work, "programs", events)
    notes = {}
    for name, x in (("ours", ours["nuked"]), ("fluid", fluid)):
        notes[name] = [gmlib.segment(x, 0.5 + (NOTE_S + GAP_S) * p, NOTE_S + GAP_S - 0.05) for p in range(128)]
    return notes


# ---------------------------------------------------------------- songs

def muted(data, keep_drums):
    """The file with the notes of channel 10 (keep_drums false) or of every
    other channel (true) struck at velocity 0: the rest plays as written."""
    out = bytearray(data)
    at = 14
    while at + 8 <= len(data):
        kind, length = data[at:at + 4], int.from_bytes(data[at + 4:at + 8], "big")
        start, end = at + 8, min(at + 8 + length, len(data))
        at = end
        if kind != b"MTrk":
            continue
        i, status = start, 0
        try:
            while i < end:
                _, i = gmlib.read_vlq(data, i)
                if data[i] & 0x80:
                    if data[i] < 0xF0:
                        status = data[i]
                    elif data[i] == 0xFF:
                        n, i = gmlib.read_vlq(data, i + 2)
                        i += n
                        continue
                    else:
                        n, i = gmlib.read_vlq(data, i + 1)
                        i += n
                        continue
                    i += 1
                size = 1 if status & 0xF0 in (0xC0, 0xD0) else 2
                if status & 0xF0 == 0x90 and ((status & 0x0F) == 9) != keep_drums:
                    out[i + 1] = 0
                i += size
        except IndexError:
            pass
    return bytes(out)


def song_balance(args):
    build, work, path = args
    data = open(path, "rb").read()
    name = os.path.splitext(os.path.basename(path))[0]
    level = {}
    for part, keep in (("drums", True), ("rest", False)):
        part_path = os.path.join(work, "%s_%s.mid" % (name, part))
        with open(part_path, "wb") as f:
            f.write(muted(data, keep))
        ours = gmlib.render_ours(build, part_path, part_path + ".ours.wav")
        fluid = gmlib.render_fluid(part_path, part_path + ".fluid.wav", dry=True)
        level[part] = (gmlib.rms_db(ours), gmlib.rms_db(fluid))
        os.remove(part_path + ".ours.wav")
        os.remove(part_path + ".fluid.wav")
    if level["drums"][1] < -70:
        return None  # no drums
    ours = level["drums"][0] - level["rest"][0]
    fluid = level["drums"][1] - level["rest"][1]
    return name, ours - fluid


def songs(build, work, count):
    paths = sorted(p for pattern in SONGS for p in glob.glob(pattern))
    if count:
        paths = paths[:count]
    with concurrent.futures.ThreadPoolExecutor(3) as pool:
        found = [r for r in pool.map(song_balance, [(build, work, p) for p in paths]) if r is not None]
    return found


# ---------------------------------------------------------------- the report

def line(name, figure, target, met):
    print("%-44s %-34s %-24s %s" % (name, figure, target, "met" if met else "NOT met"))


def report_drums(notes, hits, strikes, detail):
    level = {name: {k: gmlib.loudest_db(h[k]) for k in notes} for name, h in hits.items()}
    rel = {name: {k: level[name][k] - level[name][KICK] for k in notes} for name in level}
    kit_off = {k: rel["nuked"][k] - rel["fluid"][k] for k in KIT if k != KICK}
    worst = max(kit_off, key=lambda k: abs(kit_off[k]))
    within = sum(abs(v) <= 3 for v in kit_off.values())
    line("kit pieces 35-59 vs kick, ours - fluid", "%d/%d within 3 dB, worst %d %+.1f" % (
        within, len(kit_off), worst, kit_off[worst]), "every one within 3 dB", within == len(kit_off))
    print("kit_pieces_off_3db %d" % (len(kit_off) - within))
    for key, label in SPECTRA.items():
        ca, cb = (float(np.mean([hit_centroid_hz(h) for h in strikes[n][key]])) for n in ("nuked", "fluid"))
        da, dbb = (float(np.mean([decay_s(h) for h in strikes[n][key]])) for n in ("nuked", "fluid"))
        line("%s centroid Hz, decay s (ours fluid)" % label, "%5.0f %5.0f, %.2f %.2f" % (ca, cb, da, dbb),
             "within 30% each", abs(ca / cb - 1) <= 0.3 and abs(da / max(dbb, 0.01) - 1) <= 0.3)
        print("drum_%s_centroid_ratio %.2f\ndrum_%s_decay_ratio %.2f" % (
            label.replace(" ", "_"), ca / cb, label.replace(" ", "_"), da / max(dbb, 0.01)))
    low = {k: below_db(hits["nuked"][k]) for k in notes}
    lowest = max(low, key=low.get)
    over = [k for k in notes if low[k] > -20]
    line("drums' energy below 30 Hz (ours)", "%d over -20 dB, worst %d %.1f dB" % (len(over), lowest, low[lowest]),
         "none over -20 dB", not over)
    print("drum_below_30hz_worst_db %.1f" % low[lowest])
    mame = {k: rel["mame"][k] - rel["nuked"][k] for k in notes if k != KICK}
    mworst = max(mame, key=lambda k: abs(mame[k]))
    mwithin = sum(abs(v) <= 6 for v in mame.values())
    line("MAME kit vs Nuked's (vs kick)", "%d/%d within 6 dB, worst %d %+.1f" % (
        mwithin, len(mame), mworst, mame[mworst]), "every one within 6 dB", mwithin == len(mame))
    print("drum_mame_worst_db %.1f" % abs(mame[mworst]))
    if detail:
        print("note  vs kick (ours fluid mame)  centroid (ours fluid)  decay s (ours fluid)  <30 Hz dB")
        for k in notes:
            print("%3d  %6.1f %6.1f %6.1f     %6.0f %6.0f        %5.2f %5.2f        %6.1f" % (
                k, rel["nuked"][k], rel["fluid"][k], rel["mame"][k], hit_centroid_hz(hits["nuked"][k]),
                hit_centroid_hz(hits["fluid"][k]), decay_s(hits["nuked"][k]), decay_s(hits["fluid"][k]), low[k]))


def program_figures(x):
    start = gmlib.loudest_db(gmlib.segment(x, 0, 0.3))
    held = gmlib.rms_db(gmlib.segment(x, 0.88, 0.04))
    before = gmlib.rms_db(gmlib.segment(x, NOTE_S - 0.03, 0.02))
    after = gmlib.rms_db(gmlib.segment(x, NOTE_S + 0.14, 0.02))
    sound = gmlib.segment(x, 0.05, 0.85)
    return {"at_0.9": held - start, "fall": before - after, "level": gmlib.rms_db(gmlib.segment(x, 0, 0.5)),
            "harmonics": gmlib.harmonics_within(sound, C4), "sine": gmlib.harmonics_within(sound, C4, 20.0) == 1,
            "noise": gmlib.noise_share(sound)}


def report_programs(notes, detail):
    fig = {name: [program_figures(x) for x in notes[name]] for name in notes}
    ours, fluid = fig["ours"], fig["fluid"]
    down = [p for p in PLUCKED if ours[p]["at_0.9"] <= -5]
    line("plucked/struck at 0.9 s, median dB", "%.1f (fluid %.1f), %d/%d 5 dB down" % (
        np.median([ours[p]["at_0.9"] for p in PLUCKED]), np.median([fluid[p]["at_0.9"] for p in PLUCKED]),
        len(down), len(PLUCKED)), "every one 5 dB down", len(down) == len(PLUCKED))
    print("plucked_not_5db_down %d" % (len(PLUCKED) - len(down)))
    fast = [p for p in SUSTAINED if ours[p]["fall"] >= fluid[p]["fall"] - 0.5]
    organ = [ours[p]["fall"] for p in range(16, 21)], [fluid[p]["fall"] for p in range(16, 21)]
    line("sustained: fall 150 ms after release", "%d/%d as fast; organs %.1f (fluid %.1f) dB" % (
        len(fast), len(SUSTAINED), np.median(organ[0]), np.median(organ[1])), "as fast as fluid's",
        len(fast) == len(SUSTAINED))
    print("sustained_slower_than_fluid %d" % (len(SUSTAINED) - len(fast)))
    hm = np.median([f["harmonics"] for f in ours]), np.median([f["harmonics"] for f in fluid])
    line("harmonics within 30 dB, median", "%.1f (fluid %.1f)" % hm, "at least 6", hm[0] >= 6)
    print("harmonics_median %.1f" % hm[0])
    sines = [p for p in range(128) if ours[p]["sine"]]
    line("near-sine programs", "%d (fluid %d)" % (len(sines), sum(f["sine"] for f in fluid)), "at most 5",
         len(sines) <= 5)
    print("near_sines %d" % len(sines))
    # FluidSynth sounds some programs' C4 not at all (out of their samples'
    # range): those are left out
    sounded = [p for p in range(128) if fluid[p]["level"] > -60]
    diff = [ours[p]["level"] - fluid[p]["level"] for p in range(128)]
    offset = float(np.median([diff[p] for p in sounded]))
    off = [p for p in sounded if abs(diff[p] - offset) > 4]
    worst = max(sounded, key=lambda p: abs(diff[p] - offset))
    line("level vs fluid after median offset", "%d of %d over 4 dB, worst %d %+.1f (offset %+.1f)" % (
        len(off), len(sounded), worst, diff[worst] - offset, offset), "none over 4 dB", not off)
    print("levels_over_4db %d" % len(off))
    noisy = [p for p in EFFECTS if fluid[p]["noise"] > 0.5]
    both = [p for p in noisy if ours[p]["noise"] > 0.5]
    line("effects 120-127 noise-like", "%d of fluid's %d" % (len(both), len(noisy)), "all of fluid's",
         len(both) == len(noisy))
    print("effects_not_noise_like %d" % (len(noisy) - len(both)))
    if detail:
        print("prog  0.9s dB (ours fluid)  fall dB (ours fluid)  harm (ours fluid)  level-offset  noise (ours fluid)")
        for p in range(128):
            o, f = ours[p], fluid[p]
            print("%4d  %6.1f %6.1f        %6.1f %6.1f        %3d %3d  %s       %+5.1f       %.2f %.2f" % (
                p, o["at_0.9"], f["at_0.9"], o["fall"], f["fall"], o["harmonics"], f["harmonics"],
                "s" if o["sine"] else " ", diff[p] - offset, o["noise"], f["noise"]))


def main():
    build, work = sys.argv[1], sys.argv[2]
    count = int(sys.argv[sys.argv.index("--songs") + 1]) if "--songs" in sys.argv else 0
    detail = "--detail" in sys.argv
    what = [a for a in sys.argv[3:] if a in ("drums", "programs", "mix")] or ["drums", "programs", "mix"]
    if "drums" in what:
        report_drums(*drums(build, work), detail)
    if "programs" in what:
        report_programs(programs(build, work), detail)
    if "mix" in what and count >= 0:
        found = songs(build, work, count)
        if found:
            offsets = [v for _, v in found]
            median = float(np.median(offsets))
            line("drums in the mix, ours - dry fluid", "median %+.1f dB over %d songs, worst %+.1f" % (
                median, len(found), max(offsets, key=abs)), "median within 2 dB", abs(median) <= 2)
            print("drums_mix_median_db %.1f" % median)
            if detail:
                for name, v in found:
                    print("  %-40s %+.1f" % (name, v))


if __name__ == "__main__":
    main()
