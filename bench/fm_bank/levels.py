#!/usr/bin/python3
"""Real songs through the player (both chip cores) beside FluidSynth: the
clipping count the player prints, and each render's RMS.

Usage: levels.py BUILD_DIR WORK_DIR SONG.mid...
RMS is taken over the song's sounding part (the 50 ms windows above
-60 dBFS), so that silence at either end does not count.
"""

import os
import re
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

import numpy as np

from measure import SOUNDFONT, read_wav


def active_rms_db(x):
    n = 2205
    count = len(x) // n
    if count == 0:
        return -300.0
    f = x[: count * n].reshape(count, n)
    p = np.mean(f * f, axis=1)
    p = p[p > 1e-6]
    return 10 * np.log10(np.mean(p)) if len(p) else -300.0


def main():
    build, work, songs = sys.argv[1], sys.argv[2], sys.argv[3:]
    os.makedirs(work, exist_ok=True)
    velkaro = os.path.join(build, "velkaro")

    def run(song):
        name = os.path.splitext(os.path.basename(song))[0]
        out = {}
        for core in ("nuked", "mame"):
            wav = os.path.join(work, "%s_%s.wav" % (name, core))
            r = subprocess.run([velkaro, "-d", "fm", "--opl-core", core, "--skip-unknown", "--screen",
                                "none", "-o", wav, song], capture_output=True, text=True)
            m = re.search(r"(\d+) samples? clipped", r.stderr)
            out[core] = (int(m.group(1)) if m else 0, active_rms_db(read_wav(wav)) if r.returncode == 0 else None)
            os.remove(wav)
        fs = os.path.join(work, name + "_fs.wav")
        subprocess.run(["fluidsynth", "-ni", "-R", "0", "-C", "0", "-g", "0.2", "-F", fs, "-r", "44100",
                        SOUNDFONT, song], capture_output=True)
        out["fs"] = active_rms_db(read_wav(fs)) if os.path.exists(fs) else None
        if os.path.exists(fs):
            os.remove(fs)
        return name, out

    with ThreadPoolExecutor(os.cpu_count()) as pool:
        results = list(pool.map(run, songs))
    print("%-40s %8s %8s %8s %8s %8s %8s" % ("song", "clip", "clip.m", "rms", "rms.m", "fluid", "diff"))
    diffs, core_diffs, clipped = [], [], 0
    for name, o in results:
        (cn, rn), (cm, rm), fs = o["nuked"], o["mame"], o["fs"]
        if rn is None:
            print("%-40s not played" % name[:40])
            continue
        d = rn - fs if fs is not None else float("nan")
        diffs.append(d)
        core_diffs.append(rm - rn)
        clipped += (cn > 0) + (cm > 0)
        print("%-40s %8d %8d %8.1f %8.1f %8.1f %8.1f" % (name[:40], cn, cm, rn, rm, fs if fs else 0, d))
    print("songs: %d, renders that clip: %d; RMS against FluidSynth: median %+.1f dB (min %+.1f, max %+.1f);"
          " mame against nuked: median %+.2f dB (min %+.2f, max %+.2f)"
          % (len(diffs), clipped, np.nanmedian(diffs), np.nanmin(diffs), np.nanmax(diffs),
             np.median(core_diffs), min(core_diffs), max(core_diffs)))


if __name__ == "__main__":
    main()
