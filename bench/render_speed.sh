#!/usr/bin/env bash
# Render speed: song seconds rendered per wall-clock second.
# Usage: bench/render_speed.sh BUILD_DIR [SONG.mid] [velkaro options...]
# The song defaults to examples/demo.mid; options (say --device fm) are
# passed to velkaro before --render.
set -euo pipefail

build=${1:?usage: $0 BUILD_DIR [SONG.mid] [velkaro options...]}
here=$(cd "$(dirname "$0")" && pwd)
song=${2:-$here/../examples/demo.mid}
shift $(( $# >= 2 ? 2 : 1 ))
bin=$build/velkaro

if [ ! -x "$bin" ]; then
    echo "render_speed: no $bin (build it first)" >&2
    exit 1
fi
if [ ! -f "$song" ]; then
    echo "render_speed: no song $song (make demo writes examples/demo.mid)" >&2
    exit 1
fi

out=$(mktemp --suffix=.wav)
trap 'rm -f "$out"' EXIT

start=$(date +%s%N)
"$bin" "$@" --render "$out" "$song" </dev/null >/dev/null
end=$(date +%s%N)

# 16-bit mono at 44,100 Hz behind a 44-byte header: the song and its ring-out
bytes=$(stat -c %s "$out")
awk -v bytes="$bytes" -v ns=$((end - start)) -v song="$(basename "$song")" -v opts="$*" '
BEGIN {
    song_s = (bytes - 44) / 2 / 44100
    wall_s = ns / 1e9
    if (wall_s <= 0) wall_s = 1e-9
    printf "render %s%s: %.1f s of song in %.3f s: %.0fx real time\n",
        song, opts == "" ? "" : " (" opts ")", song_s, wall_s, song_s / wall_s
}'
