#!/usr/bin/env python3
"""The benchmark table from bench/run.sh's "name value" lines.

  table.py traces TRACE...   per-run timing figures from the players' wait traces
  table.py table FIGURES     the table: min, median, max and the target of each row
"""
import statistics
import sys
from collections import defaultdict


def traces(paths):
    for path in paths:
        name = path.rsplit("trace_", 1)[1].rsplit(".txt", 1)[0]
        lines = open(path).read().split("\n")
        for trace, start in zip(lines[0::2], lines[1::2]):
            fields = [int(f) for f in trace.split()]
            clock_ms, end_ns, late = fields[0], fields[1], sorted(fields[2:])
            start_ns = int(start.split()[1])
            wall_ms = (end_ns - start_ns) / 1e6
            print("%s_wall_vs_clock %.3f" % (name, (wall_ms - clock_ms) * 100 / clock_ms))
            for label, q in (("p50", 0.5), ("p99", 0.99), ("max", 1.0)):
                print("%s_late_%s %.3f" % (name, label, late[round(q * (len(late) - 1))] / 1e6))


def load(path):
    values = defaultdict(list)
    for line in open(path):
        name, value = line.split()
        values[name].append(float(value))
    return values


def stats(xs):
    return min(xs), statistics.median(xs), max(xs)


def peer_rows(v, row, songs):
    """Each song rendered by the peers and by us, whole processes, and ours
    as how many times faster than each peer; FM's share of its core alone on
    the real songs."""
    med = lambda name: statistics.median(v[name]) if v.get(name) else float("nan")
    real = [s for s in songs if s not in ("demo", "dense")]
    for song in real:
        xs = [r * 100 / l for r, l in zip(v.get("%s_render_fm_nuked" % song, []), v.get("%s_limit_fm_nuked" % song, []))]
        row("render FM nuked, %s, as %% of its limit" % song, xs, "%", ">= 90", statistics.median(xs) >= 90 if xs else None)
    for song in songs:
        base = "peer_%s_" % song
        for peer, label in (("timidity", "TiMidity++ -Ow"), ("fluidsynth", "FluidSynth -F")):
            row("%s, %s, wall" % (label, song), v.get(base + peer + "_wall", []), "s")
        for ours in ("speaker", "fm"):
            row("render %s, %s, wall" % (ours, song), v.get(base + ours + "_wall", []), "s")
            for peer, label in (("timidity", "TiMidity++"), ("fluidsynth", "FluidSynth")):
                # the median of each: one slow start of a process does not decide the ratio
                ratio = med(base + peer + "_wall") / med(base + ours + "_wall")
                if ratio != ratio:  # a peer not installed
                    continue
                target, met = "", None
                if ours == "speaker" and peer == "timidity":
                    target, met = ">= 20", ratio >= 20
                row("  %s as times %s's speed" % (ours, label), [ratio], "x", target, met)
        # General MIDI's FM driver does more per event: it may cost at most a tenth
        row("render --gm fm, %s, wall" % song, v.get(base + "gm_fm_wall", []), "s")
        gm_ratio = med(base + "gm_fm_wall") / med(base + "fm_wall")
        if gm_ratio == gm_ratio:
            row("  --gm fm as times fm's time", [gm_ratio], "x", "<= 1.10", gm_ratio <= 1.10)
        # the chips General MIDI plays on, each against the OPL2 it was written for
        row("render --gm fm OPL2 (--chip opl2), %s, wall" % song, v.get(base + "gm_fm_opl2_wall", []), "s")
        for name, label, most in (("gm_fm", "one OPL3", 1.15), ("gm_fm_two_opl3", "two OPL3s", 2.2)):
            chips_ratio = med(base + name + "_wall") / med(base + "gm_fm_opl2_wall")
            if chips_ratio == chips_ratio:
                row("  --gm %s as times the OPL2's time" % label, [chips_ratio], "x", "<= %.2f" % most,
                    chips_ratio <= most)


# The default General MIDI bank beside FluidSynth (bench/gm/tone.py): each
# figure and the target it is held to.
TONE_ROWS = [
    ("drums_mix_median_db", "drums in songs' mix, ours - dry FluidSynth", "dB", "within 2", lambda x: abs(x) <= 2),
    ("kit_pieces_off_3db", "kit pieces over 3 dB off (vs the kick)", "count", "0", lambda x: x == 0),
] + [
    ("drum_%s_%s_ratio" % (piece, what), "%s %s, ours / FluidSynth's" % (piece.replace("_", " "), what), "x",
     "0.7-1.3", lambda x: 0.7 <= x <= 1.3)
    for piece in ("snare", "side_stick", "ride", "crash", "open_hat") for what in ("centroid", "decay")
] + [
    ("drum_below_30hz_worst_db", "drums: energy below 30 Hz, the worst", "dB", "<= -20", lambda x: x <= -20),
    ("drum_mame_worst_db", "MAME core's kit vs Nuked's, the worst", "dB", "<= 6", lambda x: x <= 6),
    ("plucked_not_5db_down", "plucked/struck not 5 dB down at 0.9 s", "count", "0", lambda x: x == 0),
    ("sustained_slower_than_fluid", "held programs letting go slower than fluid", "count", "0", lambda x: x == 0),
    ("harmonics_median", "harmonics within 30 dB, median", "count", ">= 6", lambda x: x >= 6),
    ("near_sines", "near-sine programs", "count", "<= 5", lambda x: x <= 5),
    ("levels_over_4db", "programs over 4 dB off fluid's level", "count", "0", lambda x: x == 0),
    ("effects_not_noise_like", "effects 120-127 not noise-like", "count", "0", lambda x: x == 0),
]


def tone_rows(v, row):
    for name, label, unit, target, test in TONE_ROWS:
        xs = v.get("gm_tone_" + name, [])
        row("gm bank: " + label, xs, unit, target, test(statistics.median(xs)) if xs else None)


def table(path, songs_path=None):
    v = load(path)
    songs = open(songs_path).read().split()[1:] if songs_path else []
    rows = []  # (label, values, unit, target text, met)

    def med(name):
        return statistics.median(v[name]) if v.get(name) else float("nan")

    def row(label, xs, unit, target="", met=None):
        if xs:
            rows.append((label, stats(xs), unit, target, met))

    def ratio(a, b, scale=1.0):
        return [x * scale / y for x, y in zip(v.get(a, []), v.get(b, []))]

    for core in ("nuked", "mame"):
        for song in ("demo", "dense"):
            row("limit: %s core alone, %s" % (core, song), v["%s_limit_fm_%s" % (song, core)], "x rt")
    for song in ("demo", "dense"):
        row("limit: speaker synthesis alone, %s" % song, v["%s_limit_speaker" % song], "x rt")
    for song in ("demo", "dense"):
        xs = v["%s_render_speaker" % song]
        row("render speaker, %s" % song, xs, "x rt", ">= 1000", med("%s_render_speaker" % song) >= 1000)
        xs = ratio("%s_render_speaker" % song, "%s_limit_speaker" % song, 100)
        row("  as % of its limit", xs, "%", ">= 90", statistics.median(xs) >= 90 if xs else None)
        for core in ("nuked", "mame"):
            row("render FM %s, %s" % (core, song), v["%s_render_fm_%s" % (song, core)], "x rt")
            xs = ratio("%s_render_fm_%s" % (song, core), "%s_limit_fm_%s" % (song, core), 100)
            row("  as % of its limit", xs, "%", ">= 90", statistics.median(xs) >= 90 if xs else None)
    for device in ("null", "speaker", "fm"):
        xs = [x / 1e6 for x in v["decode_%s" % device]]
        row("decoder, %s device" % device, xs, "M events/s", ">= 1", statistics.median(xs) >= 1 if xs else None)
    row("load_song, 64 tracks of 65,535 bytes", v["load_ms"], "ms", "< 5", med("load_ms") < 5)
    if v.get("seek_song_s"):
        row("seek to the middle, %.0f s song, --gm FM" % med("seek_song_s"), v["seek_ms"], "ms", "<= 50",
            med("seek_ms") <= 50)
    row("max RSS, one-track song (idle)", v["one_rss"], "MiB")
    limit = med("one_rss") + med("big_file_mib") + 16
    row("max RSS, 64-track song", v["big_rss"], "MiB", "<= %.1f" % limit, med("big_rss") <= limit)
    row("max RSS, rendering dense with FM", v["dense_fm_rss"], "MiB")
    # a flood at one instant: the song's bytes and the idle footprint, the queue's bound and little more
    for mib in (4, 16, 64):
        for kind in ("bends", "notes"):
            limit = med("one_rss") + med("flood_%s%d_mib" % (kind, mib)) + 16
            for device in ("fm", "speaker"):
                for gm, label in (("", ""), ("_gm", ", --gm")):
                    name = "flood_%s%d_%s%s_rss" % (kind, mib, device, gm)
                    row("max RSS, render of %d MiB of %s at one instant, %s%s" % (mib, kind, device.replace("fm", "FM"), label),
                        v.get(name, []), "MiB", "<= %.1f" % limit, med(name) <= limit if v.get(name) else None)
    limit = med("one_rss") + med("flood_notes16_mib") + 16
    row("  the 16 MiB of notes on FM with --capture", v.get("flood_notes16_fm_capture_rss", []), "MiB",
        "<= %.1f" % limit, med("flood_notes16_fm_capture_rss") <= limit if v.get("flood_notes16_fm_capture_rss") else None)
    for mode in ("headless", "tmux"):
        # the core's own share of a core on the song the live runs play, at the live device's rate
        fm_target = 100 / med("clock48k_limit_fm_nuked") + 1
        for device, target in (("noaudio", 2.0), ("speaker", 5.0), ("fm", fm_target)):
            name = "%s_%s" % (mode, device)
            row("CPU share, %s, %s" % (mode, device.replace("noaudio", "--no-audio")), v[name + "_cpu_share"],
                "% core", "< %.1f" % target, med(name + "_cpu_share") < target)
    for mode in ("headless", "tmux"):
        name = "%s_noaudio" % mode
        xs = v[name + "_wall_vs_clock"]
        row("wall vs song clock, %s" % mode, xs, "%", "<= 0.5", abs(med(name + "_wall_vs_clock")) <= 0.5)
        for q in ("p50", "p99", "max"):
            row("wait lateness %s, %s" % (q, mode), v["%s_late_%s" % (name, q)], "ms")
            row("  bare sleep loop beside it", v["%s_sleep_late_%s" % (name, q)], "ms")
        p99 = med(name + "_sleep_late_p99") + 0.5
        rows[-4] = rows[-4][:3] + ("<= %.2f" % p99, med(name + "_late_p99") <= p99)
        if mode == "tmux":
            top = med(name + "_sleep_late_max") + 1
            rows[-2] = rows[-2][:3] + ("<= %.2f" % top, med(name + "_late_max") <= top)
    single = med("single_file_s")
    row("collection: one file alone", v["single_file_s"], "s")
    row("collection in parallel", v["collection_files_per_min"], "files/min")
    cores = med("cores")
    share = med("collection_files_per_min") / (60 / single * cores) * 100
    row("  of one-file rate x %d cores" % cores, [share], "%", ">= 80", share >= 80)
    fm = med("demo_fm_wall")
    for name, label in (("demo_capture", "--capture"), ("demo_portlog", "--port-log")):
        row("FM render of demo with %s, wall" % label, v[name + "_wall"], "s")
        xs = ratio(name + "_wall", "demo_fm_wall")
        if name == "demo_capture":
            row("  against a plain FM render", xs, "x", "<= 1.05", statistics.median(xs) <= 1.05 if xs else None)
        else:
            row("  against a plain FM render", xs, "x")
    row("plain FM render of demo, wall", v["demo_fm_wall"], "s")
    # a pass costs its due tracks and the shown rows, not every track
    row("--gm FM render, 65,535 tracks of one note, wall", v["many_tracks_wall"], "s")
    row("  the same notes on one track, wall", v["many_tracks_one_wall"], "s")
    xs = ratio("many_tracks_wall", "many_tracks_one_wall")
    row("  tracks against one track", xs, "x", "<= 2", statistics.median(xs) <= 2 if xs else None)
    # a list of a million songs costs its lines, once: no argument list, no quadratic step
    row("--files-from, 1,000,000 lines: read, wall", v["files_from_read_s"], "s", "<= 2",
        med("files_from_read_s") <= 2 if v.get("files_from_read_s") else None)
    row("  read, memory", v["files_from_read_mb"], "MiB", "<= 200",
        med("files_from_read_mb") <= 200 if v.get("files_from_read_mb") else None)
    row("  planned into a folder, wall", v["files_from_plan_s"], "s", "<= 15",
        med("files_from_plan_s") <= 15 if v.get("files_from_plan_s") else None)
    row("  planned, memory", v["files_from_plan_mb"], "MiB", "<= 1024",
        med("files_from_plan_mb") <= 1024 if v.get("files_from_plan_mb") else None)
    row("start-up: render of an empty song, wall", v["startup_empty_ms"], "ms")
    if v.get("startup_empty_ms") and v.get("peer_demo_speaker_wall"):
        share = med("startup_empty_ms") / 10 / med("peer_demo_speaker_wall")
        row("  of the demo's speaker render", [share], "%")
    row("  a batch's cost per song (empty songs, --jobs 1)", v.get("batch_song_ms", []), "ms")
    one_job = med("batch_jobs1_s")
    for jobs in (1, 2, 4, 8):
        xs = v.get("batch_jobs%d_s" % jobs, [])
        row("batch of %d songs of 2 s, --jobs %d" % (med("batch_songs"), jobs), xs, "s")
        row("  songs per second", [med("batch_songs") / x for x in xs], "songs/s")
        if jobs > 1:
            # target only where the machine has the cores for it
            eff = [one_job / x / jobs * 100 for x in xs]
            target = jobs == 8 and med("cores") >= 8
            row("  scaling against --jobs 1", eff, "%", ">= 90" if target else "",
                statistics.median(eff) >= 90 if target and eff else None)
    peer_rows(v, row, songs)
    # notes cut over 50 ms early on real songs (bench/gm/voices.py), and its render times
    for name, label, target in (("opl2", "OPL2", None), ("opl3", "one OPL3", (2, 8)), ("two_opl3", "two OPL3s", (None, 1))):
        for q, i in (("median", 0), ("worst", 1)):
            most = target[i] if target else None
            row("--gm notes cut, %s, %s song" % (label, q), v.get("gm_cut_%s_%s_pct" % (name, q), []), "%",
                "<= %g" % most if most is not None else "",
                med("gm_cut_%s_%s_pct" % (name, q)) <= most if most is not None and v.get("gm_cut_%s_%s_pct" % (name, q)) else None)
    for name, label, most in (("opl3", "one OPL3", 1.15), ("two_opl3", "two OPL3s", 2.2)):
        row("--gm render %s / OPL2, real songs" % label, v.get("gm_render_%s_over_opl2" % name, []), "x",
            "<= %.2f" % most, med("gm_render_%s_over_opl2" % name) <= most if v.get("gm_render_%s_over_opl2" % name) else None)
    # a song's pan heard on the OPL3 (bench/gm/pan.py): each channel alone, on its side
    if v.get("gm_pan_channels_scored"):
        share = med("gm_pan_channels_on_their_side") / med("gm_pan_channels_scored") * 100
        row("--gm pan heard: channels on their side", [share], "%", "100", share == 100)
        row("  centred channels' L-R, worst", v["gm_pan_centred_worst_lr_db"], "dB", "<= 1",
            med("gm_pan_centred_worst_lr_db") <= 1)
        row("  panned channels' L-R, least", v["gm_pan_sided_least_lr_db"], "dB", ">= 20",
            med("gm_pan_sided_least_lr_db") >= 20)
    row("fuzzing: loader alone", v["fuzz_loader_exec_per_s"], "exec/s")
    row("fuzzing: whole player", v["fuzz_player_exec_per_s"], "exec/s", ">= 2000", med("fuzz_player_exec_per_s") >= 2000)
    tone_rows(v, row)

    for song in ("demo", "dense"):
        for source, terminal in (("speaker", "render_speaker"), ("fm_nuked", "render_fm_nuked"),
                                 ("fm_mame", "render_fm_mame")):
            name = "web_%s_render_%s" % (song, source)
            if song == "demo":  # the same song as the terminal's row: at least half its speed
                half = med("%s_%s" % (song, terminal)) / 2
                row("web: render %s, %s" % (source.replace("_", " "), song), v[name], "x rt", ">= %.0f" % half,
                    med(name) >= half if v.get(name) else None)
            else:  # a shorter dense song than the terminal's rows
                row("web: render %s, %s (20 s)" % (source.replace("_", " "), song), v[name], "x rt")
    row("web: wall vs song clock, demo", v["web_wall_vs_clock"], "%", "<= 0.5",
        abs(med("web_wall_vs_clock")) <= 0.5 if v.get("web_wall_vs_clock") else None)
    row("web: note-on to its first sample out, measured", v["web_note_latency_ms"], "ms", "<= 50",
        med("web_note_latency_ms") <= 50 if v.get("web_note_latency_ms") else None)
    row("web: output latency (fake audio), reported", v["web_output_latency_ms"], "ms")
    row("web: site, wasm + scripts gzipped", v["web_site_gzip_kib"], "KiB", "< 1024",
        med("web_site_gzip_kib") < 1024 if v.get("web_site_gzip_kib") else None)

    print("%-44s %10s %10s %10s  %-11s %-10s %s" % ("figure", "min", "median", "max", "unit", "target", "met"))
    for label, (lo, mid, hi), unit, target, met in rows:
        mark = "" if met is None else ("yes" if met else "NO")
        print("%-44s %10.3f %10.3f %10.3f  %-11s %-10s %s" % (label, lo, mid, hi, unit, target, mark))


if sys.argv[1] == "traces":
    traces(sys.argv[2:])
else:
    table(sys.argv[2], sys.argv[3] if len(sys.argv) > 3 else None)
