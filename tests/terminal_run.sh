#!/usr/bin/env bash
# Runs the player in a real 80x50 terminal (a tmux pane): the screen it
# shows, keys from the terminal, Ctrl-C, and the terminal left usable.
set -u
velkaro=$1
source_dir=$2
song=$source_dir/examples/demo.mid
work=$(mktemp -d)
session=velkaro-test-$$
failures=0
trap 'tmux kill-session -t $session 2>/dev/null; rm -rf "$work"' EXIT
# a short song: one note of 600 ms
printf 'MThd\x00\x00\x00\x06\x00\x00\x00\x01\x00\x60MTrk\x00\x00\x00\x0c\x00\x90\x3c\x64\x60\x80\x3c\x00\x00\xff\x2f\x00' >"$work/short.mid"

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# start CMD [ROWS]: runs it in a fresh 80x50 (or 80xROWS) pane; its exit
# code goes to $work/rc
start() {
    rm -f "$work/rc"
    tmux kill-session -t $session 2>/dev/null
    tmux new-session -d -s $session -x 80 -y "${2:-50}" \
        "SDL_AUDIODRIVER=dummy $1; echo \$? > $work/rc; sleep 60"
}

wait_for_text() { # wait_for_text TEXT SECONDS
    for _ in $(seq 1 $(( $2 * 10 ))); do
        tmux capture-pane -p -t $session | grep -qF -- "$1" && return 0
        sleep 0.1
    done
    return 1
}

wait_for_exit() {
    for _ in $(seq 1 100); do [ -s "$work/rc" ] && { cat "$work/rc"; return; }; sleep 0.1; done
    echo timeout
}

# 1. the report and the panel appear; a plain key stops playback; exit 0
start "$velkaro $song"
wait_for_text "Ticks = " 10 || fail "no report on screen"
wait_for_text "Delay " 10 || fail "playback did not start"
screen=$(tmux capture-pane -p -t $session)
grep -q '^Velkaro' <<<"$screen" || fail "no banner on row 1"
grep -qF '   1      2      3' <<<"$screen" || fail "no panel header"
grep -qF ' 0[' <<<"$screen" || fail "no panel row"
tmux send-keys -t $session x
[ "$(wait_for_exit)" = 0 ] || fail "a key did not end the program with 0"
wait_for_text "Done." 5 || fail "Done. not left on the screen"

# stop_with COMMAND KEY CODE WHAT: starts COMMAND, sends KEY once it plays,
# expects exit CODE
stop_with() {
    start "$1"
    wait_for_text "Delay " 10 || fail "$4: playback did not start"
    tmux send-keys -t $session "$2"
    [ "$(wait_for_exit)" = "$3" ] || fail "$4: did not exit with $3"
}

# 2. an extended key (an arrow) stops it too, read with both its codes
stop_with "$velkaro $song" Up 0 "arrow key"

# 3. Ctrl-C: "^C" on screen, exit 255
stop_with "$velkaro $song" C-c 255 "Ctrl-C"
wait_for_text "^C" 5 || fail "no ^C on screen"

# 4. the song on standard input, keys still from the terminal
stop_with "$velkaro < $song" Enter 0 "song from stdin"

# 5. no song and standard input a terminal: usage, exit 2
start "$velkaro"
[ "$(wait_for_exit)" = 2 ] || fail "no file with a terminal on stdin did not exit 2"

# 6. a small terminal shows the part that fits and says what it needs
start "$velkaro $song" 24
wait_for_text "80x50" 10 || fail "no notice on a small terminal"
tmux send-keys -t $session q
[ "$(wait_for_exit)" = 0 ] || fail "small terminal run did not end with 0"

# 7. SIGTERM: the terminal is restored and the exit code is 143
start "$velkaro $song"
wait_for_text "Delay " 10 || fail "playback did not start (7)"
pkill -TERM -f "^$velkaro $song" || true
[ "$(wait_for_exit)" = 143 ] || fail "SIGTERM did not exit with 143"

# 8. a taller terminal: the status row below the screen shows the notice of
# a failing audio device while playing, then "press a key" at the end
start "$velkaro --audio-driver nosuch $work/short.mid" 52
wait_for_text 'audio driver "nosuch" failed' 10 || fail "no notice on the status row"
wait_for_text "press a key" 10 || fail "no key prompt on the status row"
row51=$(tmux capture-pane -p -t $session | sed -n 51p)
[[ "$row51" == "press a key"* ]] || fail "status row is not row 51: '$row51'"
tmux send-keys -t $session q
[ "$(wait_for_exit)" = 0 ] || fail "status row run did not end with 0"

# 9. several songs: the first ends and the next starts without a key, a key
# skips the long one, only the last waits for a key; Ctrl-C ends the run
start "$velkaro $work/short.mid $song $work/short.mid"
wait_for_text 'Track #  2, META-Track name' 10 || fail "several: the second song did not follow the first"
tmux send-keys -t $session x
sleep 2
[ -s "$work/rc" ] && fail "several: the last song did not wait for a key"
tmux send-keys -t $session x
[ "$(wait_for_exit)" = 0 ] || fail "several: did not end with 0"
stop_with "$velkaro $song $work/short.mid" C-c 255 "several: Ctrl-C"

if [ $failures -ne 0 ]; then
    echo "$failures failed"
    exit 1
fi
echo "terminal run: all passed"
