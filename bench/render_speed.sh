#!/usr/bin/env bash
# Render speed: song seconds rendered per wall-clock second, and the
# start-up cost inside it: a whole render of an empty song (one track
# holding only its end), the median of STARTUP_RUNS runs.
# Usage: bench/render_speed.sh BUILD_DIR [SONG.mid] [velkaro options...]
#        bench/render_speed.sh BUILD_DIR --startup RUNS   "startup_empty_ms MS" per run, for bench/run.sh
# The song defaults to examples/demo.mid; options (say --device fm) are
# passed to velkaro before --render.
set -euo pipefail

build=${1:?usage: $0 BUILD_DIR [SONG.mid] [velkaro options...]}
here=$(cd "$(dirname "$0")" && pwd)
bin=$build/velkaro
if [ ! -x "$bin" ]; then
    echo "render_speed: no $bin (build it first)" >&2
    exit 1
fi
startup_runs=${STARTUP_RUNS:-21}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# Times are read from bash's own clock (${EPOCHREALTIME/[.,]/}: microseconds
# whatever the locale's decimal point), so no process of the timing's own
# is counted, as date's would be.
# startup RUNS: one line per run, the empty song's render in milliseconds
startup() {
    python3 -c 'import sys; sys.path.insert(0, sys.argv[1]); from songs import smf, end_of_track
open(sys.argv[2], "wb").write(smf([end_of_track()]))' "$here" "$scratch/empty.mid"
    local start end
    for _ in $(seq "$1"); do
        start=${EPOCHREALTIME/[.,]/}
        "$bin" --screen none --render "$scratch/empty.wav" "$scratch/empty.mid" </dev/null >/dev/null
        end=${EPOCHREALTIME/[.,]/}
        awk -v us=$((end - start)) 'BEGIN { printf "startup_empty_ms %.3f\n", us / 1000 }'
    done
}
if [ "${2:-}" = --startup ]; then
    startup "${3:?usage: $0 BUILD_DIR --startup RUNS}"
    exit 0
fi
song=${2:-$here/../examples/demo.mid}
shift $(( $# >= 2 ? 2 : 1 ))
if [ ! -f "$song" ]; then
    echo "render_speed: no song $song (make demo writes examples/demo.mid)" >&2
    exit 1
fi

out=$scratch/render.wav

start=${EPOCHREALTIME/[.,]/}
"$bin" "$@" --render "$out" "$song" </dev/null >/dev/null
end=${EPOCHREALTIME/[.,]/}

# 16-bit mono at 44,100 Hz behind a 44-byte header: the song and its ring-out
bytes=$(stat -c %s "$out")
awk -v bytes="$bytes" -v us=$((end - start)) -v song="$(basename "$song")" -v opts="$*" '
BEGIN {
    song_s = (bytes - 44) / 2 / 44100
    wall_s = us / 1e6
    if (wall_s <= 0) wall_s = 1e-9
    printf "render %s%s: %.1f s of song in %.3f s: %.0fx real time\n",
        song, opts == "" ? "" : " (" opts ")", song_s, wall_s, song_s / wall_s
}'
startup "$startup_runs" | sort -n -k2 | awk -v n="$startup_runs" '
NR == int((n + 1) / 2) { printf "start-up: an empty song renders in %.1f ms (the median of %d runs)\n", $2, n }'
