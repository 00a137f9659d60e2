#!/usr/bin/env bash
# Wall time of real-time playback against the song's own clock: headless,
# and in an 80x50 terminal (tmux) where the screen is drawn during waits.
# Usage: bench/drift.sh BUILD_DIR
set -eu
build=${1:-build}
velkaro=$(realpath "$build/velkaro")
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
session=velkaro-drift-$$
trap 'rm -rf "$work"; tmux kill-session -t $session 2>/dev/null || true' EXIT
python3 "$here/dense_song.py" "$work/dense.mid" 20 8

clock_seconds() { # the clock row of a final screen, in seconds
    sed -n 4p "$1" | awk -F'[:.]' '{ print $1 * 3600 + $2 * 60 + $3 + $4 / 1000 }'
}

report() {
    awk -v name="$1" -v wall="$2" -v clock="$3" 'BEGIN {
        printf "%-26s wall %8.3f s  clock %8.3f s  drift %+.2f%%\n", name, wall, clock, (wall - clock) * 100 / clock }'
}

headless() { # headless SONG: plays it, prints the drift, leaves the screen in $work/screen.txt
    local start end
    start=$(date +%s.%N)
    "$velkaro" --no-audio --screen text "$1" >"$work/screen.txt"
    end=$(date +%s.%N)
    report "$(basename "$1") headless" "$(echo "$end - $start" | bc -l)" "$(clock_seconds "$work/screen.txt")"
}

terminal() { # terminal SONG CLOCK_ROW CLOCK: until the clock row shows the song's end
    local start end
    start=$(date +%s.%N)
    tmux new-session -d -s $session -x 80 -y 50 "SDL_AUDIODRIVER=dummy $velkaro --no-audio $1"
    until [ "$(tmux capture-pane -p -t $session | sed -n 4p)" = "$2" ]; do sleep 0.02; done
    end=$(date +%s.%N)
    tmux send-keys -t $session x
    sleep 0.3
    tmux kill-session -t $session 2>/dev/null || true
    report "$(basename "$1") terminal" "$(echo "$end - $start" | bc -l)" "$3"
}

headless "$work/dense.mid"
dense_row=$(sed -n 4p "$work/screen.txt") dense_clock=$(clock_seconds "$work/screen.txt")
headless "$here/../examples/demo.mid"
demo_row=$(sed -n 4p "$work/screen.txt") demo_clock=$(clock_seconds "$work/screen.txt")
terminal "$work/dense.mid" "$dense_row" "$dense_clock"
terminal "$(realpath "$here/../examples/demo.mid")" "$demo_row" "$demo_clock"
