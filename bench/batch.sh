#!/usr/bin/env bash
# A batch render's speed: SONGS generated songs of 2 s (--gm, FM) rendered
# into a folder at --jobs 1, 2, 4 and 8, and the per-song cost of a batch
# (empty songs at --jobs 1: the worker, the manifest line, the hashes).
#   bench/batch.sh BUILD_DIR SONGS RUNS   "batch_jobsN_s S" and "batch_song_ms MS" lines per run
set -euo pipefail
build=${1:?usage: $0 BUILD_DIR SONGS RUNS}
songs=${2:-1000} runs=${3:-1}
here=$(cd "$(dirname "$0")" && pwd)
velkaro=$build/velkaro
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
say() { echo "$*" >&2; }

python3 "$here/songs.py" collection "$work/songs" "$songs" 2
python3 -c 'import sys; sys.path.insert(0, sys.argv[1]); from songs import smf, end_of_track
for i in range(int(sys.argv[3])):
    open("%s/empty%04d.mid" % (sys.argv[2], i), "wb").write(smf([end_of_track()]))' "$here" "$work" 200
mkdir "$work/empties"
mv "$work"/empty*.mid "$work/empties/"
# one render at a time per job: the clock counts the whole batch, its start and end included
timed() {
    local start=${EPOCHREALTIME/[.,]/}
    "$velkaro" --gm --device fm --screen none "$@" </dev/null >/dev/null 2>&1 || true
    echo $((${EPOCHREALTIME/[.,]/} - start))
}
for _ in $(seq "$runs"); do
    for jobs in 1 2 4 8; do
        rm -rf "$work/out" && mkdir "$work/out"
        us=$(timed --render "$work/out" --manifest "$work/m.jsonl" --jobs "$jobs" "$work"/songs/*.mid)
        awk -v j="$jobs" -v us="$us" 'BEGIN { printf "batch_jobs%d_s %.3f\n", j, us / 1e6 }'
        (cd "$work/out" && sha256sum -- * | sha256sum) >"$work/sums$jobs"
    done
    for jobs in 2 4 8; do
        cmp -s "$work/sums1" "$work/sums$jobs" || say "batch: --jobs $jobs wrote other files than --jobs 1"
    done
    rm -rf "$work/out" && mkdir "$work/out"
    us=$(timed --render "$work/out" --manifest "$work/m.jsonl" --jobs 1 "$work"/empties/*.mid)
    awk -v us="$us" 'BEGIN { printf "batch_song_ms %.3f\n", us / 1000 / 200 }'
done
echo "batch_songs $songs"
