#!/usr/bin/env bash
# The benchmarks: render speed, decoder throughput, memory, timing drift,
# fuzzing speed.
# Usage: bench/run.sh BUILD_DIR [FUZZ_BUILD_DIR]
set -eu
build=${1:-build}
fuzz_build=${2:-build-fuzz}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "== render speed (times real time): speaker, FM with each chip core"
python3 "$here/dense_song.py" "$work/dense.mid" 200 16
for song in "$here/../examples/demo.mid" "$work/dense.mid"; do
    for device in "--device speaker" "--device fm --opl-core nuked" "--device fm --opl-core mame"; do
        # shellcheck disable=SC2086
        bash "$here/render_speed.sh" "$build" "$song" $device
    done
done
demo=$here/../examples/demo.mid
echo "== what the capture and the port log add to an FM render"
bash "$here/render_speed.sh" "$build" "$demo" --device fm
bash "$here/render_speed.sh" "$build" "$demo" --device fm --capture "$work/demo.vgm"
bash "$here/render_speed.sh" "$build" "$demo" --device fm --port-log "$work/demo.log"

echo "== decoder throughput and memory (dense song: 16 tracks, an event every 12.5 ms each, 200 s)"
events=$(( 16 * (200 * 1000 * 96 / (600 * 2) / 2 * 2 + 1) ))
/usr/bin/time -f "%e %M" -o "$work/time.txt" "$build/velkaro" --render "$work/out.wav" --screen none "$work/dense.mid"
read -r seconds rss_kb <"$work/time.txt"
awk -v e="$events" -v s="$seconds" -v m="$rss_kb" 'BEGIN {
    if (s <= 0) s = 0.01
    printf "%d events in %.2f s: %.0f events/s (render included); max RSS %.1f MiB\n", e, s, e / s, m / 1024 }'
python3 "$here/dense_song.py" "$work/big.mid" 200 26
/usr/bin/time -f "%M" -o "$work/rss.txt" "$build/velkaro" --render "$work/out.wav" --screen none "$work/big.mid"
echo "26 tracks of $(($(stat -c %s "$work/big.mid") / 1024)) KiB: max RSS $(( $(cat "$work/rss.txt") / 1024 )) MiB"

echo "== timing drift of real-time playback"
bash "$here/drift.sh" "$build"

echo "== fuzzing speed (executions per second on the seed corpus, libFuzzer's own count)"
for target in fuzz_loader fuzz_player; do
    if [ ! -x "$fuzz_build/$target" ]; then
        echo "$target: not built (make fuzz-build)"
        continue
    fi
    corpus=player
    [ "$target" = fuzz_loader ] && corpus=loader
    # new inputs go to the scratch directory, never into the committed seeds
    mkdir -p "$work/$target"
    "$fuzz_build/$target" -runs=20000 -seed=1 -print_final_stats=1 "$work/$target" "$here/../fuzz/corpus/$corpus" \
        2>&1 | awk -v t="$target" '/stat::average_exec_per_sec/ { print t ": " $2 " exec/s (20,000 runs)" }'
done
