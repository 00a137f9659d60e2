#!/usr/bin/python3
"""Moves the melodic bank toward the comparison's two remaining targets,
changing as little of each patch as it can.

Usage: targets.py WORK [--write]
WORK is the folder where measure.py left its reference renders (pNNN_fs.wav);
run measure.py first. Every figure here is measured as measure.py measures
it (held C4 and the arpeggio, at General MIDI pitch), on patch renders.

1. Effects 112-126: the share of energy above 10 kHz within 9 dB of the
   reference's at every velocity (the target allows 10). Under connection 0
   velocity only scales the modulator, so a share that holds at every
   velocity has to come from the carrier: its multiplier and key scaling are
   chosen first, with the modulator silent, against the share nearest to the
   reference's at every velocity at once; then the modulator's multiplier,
   level and the feedback. Drums keep a carrier near their note and noises
   their feedback; each patch keeps its loudness within 3 dB. Where nothing
   is within the window, the patch nearest to it at its worst velocity is
   kept.
2. Brightness: each program's modulator level (and for the effects, one of
   the patches that passed 1) chosen so that the rank of its spectral
   centroid at velocities 100 and 127 follows the reference's, each step
   away from the present patch weighed against the gain in rank agreement.
   Pitched programs keep at most -26 dB above 10 kHz at velocity 127.
3. The carrier level brought back so that each program keeps its loudness.

The reference's figures are the targets; what goes into the bank is
register values of our own patches, found by rendering them. A run undoes
two changes made by hand after the last one: 90 kept its old modulator (a
pad that swells), 120 has a carrier 2 dB louder (heard at velocity 32).
"""

import json
import os
import sys
from multiprocessing import Pool

import numpy as np

import fmlib as L
import measure as M
import tune as T

EFFECTS = range(112, 127)
# Drums whose body is their note: a carrier far above it would make a beep
# of them, whatever the figures say. The highest carrier multiplier field.
HIGHEST_CARRIER = {116: 2, 117: 2, 118: 2}
# Noises are made by a feedback-driven modulator; a carrier left alone would
# turn them into whistles.
NOISES = {119, 120, 121, 122, 125, 126}
HF_WINDOW = 9.0
PITCHED_HF_MOST = -26.0
MULT_FIELDS = [0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12, 14]
CACHE = {}


def hexes(patch):
    return " ".join("%02X" % b for b in patch)


def figures_of(job):
    """(patch, velocities) -> {velocity: (share above 10 kHz, centroid)},
    with the segments placed as measure.py places them in the player's
    render: shifted by where the loudest section first passes its threshold."""
    patch, velocities = job
    renders = {}
    for v in sorted(set(velocities) | {127}):
        lines, held, arp = L.note_script(patch, v, 60, T.TRANSPOSE)
        renders[v] = L.render_script(lines)
    above = np.nonzero(np.abs(renders[127][held[0]:held[1]]) > 3e-4)[0]
    shift = int(above[0]) if len(above) else 0
    out = {}
    for v in velocities:
        x = np.concatenate([renders[v][shift:], np.zeros(shift)])
        h, a = x[held[0]:held[1]], x[arp[0]:arp[1]]
        out[v] = (max(L.hf_share_db(h), L.hf_share_db(a)), L.centroid_hz(np.concatenate([h, a])))
    return out


def measure_all(pool, patches, velocities):
    """Figures for every patch, from the cache where it has them."""
    missing = [p for p in {hexes(p): p for p in patches}.values()
               if any("%s@%d" % (hexes(p), v) not in CACHE for v in velocities)]
    for p, figs in zip(missing, pool.map(figures_of, [(p, velocities) for p in missing], chunksize=4)):
        for v, f in figs.items():
            CACHE["%s@%d" % (hexes(p), v)] = f
    return [{v: CACHE["%s@%d" % (hexes(p), v)] for v in velocities} for p in patches]


def with_fields(patch, mod_level=None, mod_mult=None, car_mult=None, car_ksl=None, feedback=None):
    p = list(patch)
    if mod_level is not None:
        p[2] = (p[2] & 0xC0) | mod_level
    if mod_mult is not None:
        p[0] = (p[0] & 0xF0) | mod_mult
    if car_mult is not None:
        p[1] = (p[1] & 0xF0) | car_mult
    if car_ksl is not None:
        p[3] = (car_ksl << 6) | (p[3] & 0x3F)
    if feedback is not None:
        p[10] = (p[10] & 0xF1) | (feedback << 1)
    return p


def reference(work, program):
    x = M.aligned(M.read_wav(os.path.join(work, "p%03d_fs.wav" % program)))
    f = M.figures(x)
    return {v: (f[v]["hf"], f[v]["centroid"]) for v in L.VELOCITIES}


def loudness(job):
    """The held C4's loudest 10 ms at velocity 127 in its first half second,
    in dBFS (how the sound tests hear a program)."""
    patch, transpose = job
    lines, held, _ = L.note_script(patch, 127, 60, transpose)
    return float(np.max(L.frames_db(L.render_script(lines)[: L.ms(500)])))


def level_matched(pool, patches, want):
    """Each patch with its carrier level set for the loudness wanted at
    velocity 127 at the written pitch (FM keeps the carrier's power, so the
    modulator is left silent here), or None where even the loudest carrier
    falls 2 dB short."""
    out = list(patches)
    for _ in range(3):
        levels = pool.map(loudness, [(p, 0) for p in out if p is not None])
        it = iter(levels)
        for i, p in enumerate(out):
            if p is None:
                continue
            d = next(it) - want
            a = (p[3] & 0x3F) + int(round(d / 0.75))
            if a < -2:
                out[i] = None
                continue
            out[i] = list(p[:3]) + [(p[3] & 0xC0) | min(63, max(0, a))] + list(p[4:])
    return out


def effect_options(pool, program, patch, ref):
    """Patches whose share above 10 kHz is near the reference's at every
    velocity, within 3 dB as loud as the present patch, and sounding no lower
    than it."""
    want = max(loudness((patch, 0)), -38.0)
    lowest = min(1.0, L.periodicity_factor(patch))
    carriers = [with_fields(patch, mod_level=63, car_mult=m, car_ksl=k)
                for m in MULT_FIELDS if m <= HIGHEST_CARRIER.get(program, 15) for k in range(4)]
    carriers = [c for c in level_matched(pool, carriers, want) if c is not None]
    alone = measure_all(pool, carriers, [32])
    shares = [ref[v][0] for v in L.VELOCITIES]
    middle = (max(shares) + min(shares)) / 2
    near = sorted(range(len(carriers)), key=lambda i: abs(alone[i][32][0] - middle))[:4]
    tries = [with_fields(carriers[i], mod_mult=m, mod_level=a, feedback=fb)
             for i in near for m in MULT_FIELDS for a in (0, 12, 24, 36, 48, 63) for fb in (0, 4, 7)]
    tries = [t for t in tries if L.periodicity_factor(t) >= lowest and
             (program not in NOISES or (t[10] >> 1 & 7) == 7 and (t[2] & 63) <= 48)]
    tries.append(list(patch))
    figs = measure_all(pool, tries, L.VELOCITIES)
    worst = [max(abs(f[v][0] - ref[v][0]) for v in L.VELOCITIES) for f in figs]
    if min(worst) > HF_WINDOW:
        # nothing passed: every modulator level of the ten nearest misses
        nearest = sorted(range(len(tries)), key=lambda i: worst[i])[:10]
        finer = [with_fields(tries[i], mod_level=a) for i in nearest
                 for a in range(49 if program in NOISES else 64)]
        tries += finer
        figs += measure_all(pool, finer, L.VELOCITIES)
        worst += [max(abs(f[v][0] - ref[v][0]) for v in L.VELOCITIES) for f in figs[-len(finer):]]
    # the modulator changes the loudness too (what falls on 0 Hz is blocked),
    # and key scaling changes it by register: kept at both octaves, and
    # clear of -40 dBFS at the written pitch
    loud = [True] * len(tries)
    for transpose in (T.TRANSPOSE, 0):
        floor = loudness((patch, transpose)) - 3.0
        if transpose == 0:
            floor = max(floor, -39.0)
        levels = pool.map(loudness, [(p, transpose) for p in tries], chunksize=8)
        loud = [ok and l >= floor for ok, l in zip(loud, levels)]
    kept = [(p, f, w) for p, f, w, ok in zip(tries, figs, worst, loud) if ok] or \
        [(list(patch), measure_all(pool, [patch], L.VELOCITIES)[0], 99.0)]
    passing = [(p, f) for p, f, w in kept if w <= HF_WINDOW]
    return passing or [min(kept, key=lambda t: t[2])[:2]]


def pitched_options(pool, patch):
    tries = [with_fields(patch, mod_level=a) for a in range(64)]
    figs = measure_all(pool, tries, [127, 100])
    out = [(p, f) for p, f in zip(tries, figs) if f[127][0] <= PITCHED_HF_MOST]
    return out or [(list(patch), measure_all(pool, [patch], [127, 100])[0])]


def distance(old, new):
    """How far a patch moved: fields changed, and the modulator's level."""
    changed = sum(a != b for a, b in zip(old, new))
    return changed + abs((old[2] & 63) - (new[2] & 63)) / 8.0


def spearman_sum(choice, options, refs, programs):
    total = 0.0
    for v in (100, 127):
        ours = [options[p][choice[p]][1][v][1] for p in programs]
        theirs = [refs[p][v][1] for p in programs]
        total += M.spearman(ours, theirs)
    return total


def choose(options, refs, bank, programs, weight=0.002, passes=6):
    """Coordinate ascent on the rank agreement less the distance moved."""
    cost = {p: [distance(bank[p][0], o[0]) * weight for o in options[p]] for p in programs}
    choice = {p: int(np.argmin(cost[p])) for p in programs}
    best = spearman_sum(choice, options, refs, programs) - sum(cost[p][choice[p]] for p in programs)
    for _ in range(passes):
        moved = False
        for p in programs:
            keep = choice[p]
            for i in range(len(options[p])):
                if i == keep:
                    continue
                choice[p] = i
                score = spearman_sum(choice, options, refs, programs) - \
                    sum(cost[q][choice[q]] for q in programs)
                if score > best + 1e-9:
                    best, keep, moved = score, i, True
            choice[p] = keep
        if not moved:
            break
    return choice


def restore_level(job):
    old, new = job
    want = T.measure_patch(old, 127)["level"]
    p = list(new)
    for _ in range(4):
        step = int(round((T.measure_patch(p, 127)["level"] - want) / 0.75))
        if step == 0:
            break
        p[3] = (p[3] & 0xC0) | min(63, max(0, (p[3] & 0x3F) + step))
    return p


def main():
    work = sys.argv[1]
    write = "--write" in sys.argv
    cache_path = os.path.join(work, "targets_cache.json")
    if os.path.exists(cache_path):
        CACHE.update({k: tuple(v) for k, v in json.load(open(cache_path)).items()})
    L.ensure_renderer()
    bank = L.read_bank()
    programs = [p for p in range(127) if p not in L.FIXED_MELODIC]
    refs = {p: reference(work, p) for p in programs}
    options = {}
    with Pool(os.cpu_count()) as pool:
        for p in programs:
            if p in EFFECTS:
                options[p] = effect_options(pool, p, bank[p][0], refs[p])
            else:
                options[p] = pitched_options(pool, bank[p][0])
            print("%3d: %d options" % (p, len(options[p])), file=sys.stderr)
        json.dump(CACHE, open(cache_path, "w"))
        before = {p: min(range(len(options[p])), key=lambda i: distance(bank[p][0], options[p][i][0]))
                  for p in programs}
        choice = choose(options, refs, bank, programs)
        print("rank agreement (sum of two): nearest %.3f -> chosen %.3f"
              % (spearman_sum(before, options, refs, programs), spearman_sum(choice, options, refs, programs)))
        moved = [p for p in programs if options[p][choice[p]][0] != bank[p][0]]
        levelled = pool.map(restore_level, [(bank[p][0], options[p][choice[p]][0]) for p in moved])
    for p, new in zip(moved, levelled):
        print("%3d %-24s %s -> %s" % (p, bank[p][1][:24], hexes(bank[p][0]), hexes(new)))
        bank[p] = (new, bank[p][1])
    if write:
        L.write_bank(bank)


if __name__ == "__main__":
    main()
