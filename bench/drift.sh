#!/usr/bin/env bash
# Wall time of real-time playback against the song's own clock, headless
# and in an 80x50 terminal (tmux). Prints the drift in percent.
set -eu
build=${1:-build}
velkaro=$(realpath "$build/velkaro")
work=$(mktemp -d)
trap 'rm -rf "$work"; tmux kill-session -t velkaro-drift 2>/dev/null || true' EXIT
python3 "$(dirname "$0")/dense_song.py" "$work/dense.mid" 20 8

clock_seconds() { # the clock row of a final screen, in seconds
    sed -n 4p "$1" | awk -F'[:.]' '{ print $1 * 3600 + $2 * 60 + $3 + $4 / 1000 }'
}

measure_headless() {
    local song=$1 start end
    start=$(date +%s.%N)
    "$velkaro" --no-audio --screen text "$song" >"$work/screen.txt"
    end=$(date +%s.%N)
    report "$(basename "$song") headless" "$(echo "$end - $start" | bc -l)" "$(clock_seconds "$work/screen.txt")"
}

measure_terminal() {
    local song=$1 start end
    rm -f "$work/done"
    start=$(date +%s.%N)
    tmux new-session -d -s velkaro-drift -x 80 -y 50 \
        "$velkaro --no-audio $song; date +%s.%N > $work/done"
    # the player waits for a key at the end: send one as soon as "done." shows for every track
    until tmux capture-pane -p -t velkaro-drift | grep -q '^Delay 0' && \
          ! tmux capture-pane -p -t velkaro-drift | grep -q 'Note '; do sleep 0.05; done
    tmux send-keys -t velkaro-drift x
    until [ -s "$work/done" ]; do sleep 0.05; done
    end=$(cat "$work/done")
    tmux kill-session -t velkaro-drift 2>/dev/null || true
    report "$(basename "$song") terminal" "$(echo "$end - $start" | bc -l)" "$song_seconds"
}

report() {
    printf '%-28s wall %7.3f s  clock %7.3f s  drift %+.2f%%\n' "$1" "$2" "$3" \
        "$(echo "($2 - $3) * 100 / $3" | bc -l)"
}

measure_headless "$work/dense.mid"
measure_headless examples/demo.mid
song_seconds=$(clock_seconds "$work/screen.txt")
measure_terminal "$(realpath examples/demo.mid)"
