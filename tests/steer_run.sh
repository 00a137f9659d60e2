#!/usr/bin/env bash
# Steers the player with keys while it plays (--gm) in a real terminal (a
# tmux pane): a pause holds the clock, n and p walk the run's songs, + and
# - move the level, Right and Home seek, q ends with "Done."; without --gm any key still stops
# the song. Each way must end with its exit code and the pane's terminal
# modes as they were before, off the alternate screen.
#   steer_run.sh VELKARO SOURCE_DIR
set -u
velkaro=$1
source_dir=$2
work=$(mktemp -d)
failures=0
tmux() { command tmux -S "$work/tmux" "$@"; }
session=
trap 'tmux kill-server 2>/dev/null; rm -rf "$work"' EXIT

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# the songs under names of their own, so the title tells them apart
for name in first second third; do cp "$source_dir/examples/demo.mid" "$work/$name.mid"; done
export XDG_CONFIG_HOME=$work/config # no user's options file

# a song of two notes 105 s apart, and a 2 s song that loops from its start
# (controller 111) until a key
python3 - "$work" <<'EOF'
import struct, sys
def vlq(n):
    out = [n & 0x7F]
    while n > 127:
        n >>= 7
        out.insert(0, 0x80 | (n & 0x7F))
    return bytes(out)
def song(path, events):
    track = b"".join(vlq(d) + e for d, e in events) + b"\x00\xff\x2f\x00"
    with open(path, "wb") as f:
        f.write(b"MThd" + struct.pack(">IHHH", 6, 0, 1, 96) + b"MTrk" + struct.pack(">I", len(track)) + track)
on, off = b"\x90\x3c\x64", b"\x80\x3c\x00"
song(sys.argv[1] + "/gap.mid", [(0, on), (96, off), (20160, on), (96, off)])  # 192 ticks a second
song(sys.argv[1] + "/loop.mid", [(0, b"\xb0\x6f\x00"), (0, on), (384, off)])
EOF

cat >"$work/pane.sh" <<'EOF'
stty -a >"$1/stty_before"
eval "$2"
echo $? >"$1/rc.next"
stty -a >"$1/stty_after"
mv "$1/rc.next" "$1/rc"
sleep 60
EOF

ways_started=0
start() { # start COMMAND: in a fresh 80x52 pane (the status row below the screen)
    local old=$session
    ways_started=$((ways_started + 1))
    state=$work/way-$ways_started
    mkdir "$state"
    session=way-$ways_started
    tmux new-session -d -s "$session" -x 80 -y 52 \
        "bash $(printf '%q %q %q' "$work/pane.sh" "$state" "SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=$state/audio.raw $1")" ||
        return
    [ -z "$old" ] || tmux kill-session -t "$old" 2>/dev/null
    return 0
}

# A state is waited for with a generous deadline: a busy machine delays
# the player and tmux alike. What a try saw last is kept in $seen.
deadline_s=10
seen=
wait_until() {
    local deadline=$((${EPOCHREALTIME//[!0-9]/} + $1 * 1000000))
    shift
    while :; do
        "$@" && return 0
        ((${EPOCHREALTIME//[!0-9]/} < deadline)) || return 1
        sleep 0.1
    done
}
screen() { tmux capture-pane -p -t "$session"; }
row() { screen | sed -n "$1p"; }
on_screen() { seen=$(screen) && grep -qF -- "$1" <<<"$seen"; }
row_has() { seen=$(row "$1") && [[ "$seen" == *"$2"* ]]; }
title_has() { seen=$(tmux display -p -t "$session" '#{pane_title}') && [[ "$seen" == *"$1"* ]]; }
row_is_not() { seen=$(row "$1") && [ "$seen" != "$2" ]; }
ended() { [ -s "$state/rc" ]; }
alternate_is() { seen=$(tmux display -p -t "$session" '#{alternate_on}') && [ "$seen" = "$1" ]; }

key() { tmux send-keys -t "$session" "$@"; }
expect() { # expect WHAT CHECK ARGS...
    local what=$1
    shift
    wait_until $deadline_s "$@" || fail "$what: $* (saw '$seen')"
}

# ends WHAT CODE TEXT: the player ends with CODE, TEXT left on the screen,
# and the terminal given back as it was
ends() {
    if ! wait_until 15 ended; then
        fail "$1: still running"
        return
    fi
    [ "$(cat "$state/rc")" = "$2" ] || fail "$1: exit code $(cat "$state/rc"), expected $2"
    local size='s/rows [0-9]*; columns [0-9]*;//'
    diff <(sed "$size" "$state/stty_before") <(sed "$size" "$state/stty_after") >/dev/null ||
        fail "$1: terminal modes not restored"
    wait_until $deadline_s alternate_is 0 || fail "$1: left on the alternate screen"
    [ "$3" = - ] || wait_until $deadline_s on_screen "$3" || fail "$1: '$3' not left on the screen"
}

clock_row=4 # the machine's clock, 00:00:SS.mmm
status_row=51

# a pause holds the clock and says so; Space again plays on; q ends
what="pause"
start "$velkaro --gm $work/first.mid"
expect "$what" row_has $status_row "0:01 / 0:57"
key Space
expect "$what" row_has $status_row "paused"
expect "$what" title_has "paused"
held=$(row $clock_row)
sleep 2
[ "$(row $clock_row)" = "$held" ] || fail "$what: the clock ran on while paused ('$held', then '$(row $clock_row)')"
[[ "$(row $status_row)" == *paused* ]] || fail "$what: the pause ended by itself"
key Space
expect "$what" row_is_not $clock_row "$held"
expect "$what" title_has "playing"
key q
ends "$what" 0 "Done."

# n starts the next song, p the one before, q ends the run there
what="next and previous"
start "$velkaro --gm $work/first.mid $work/second.mid $work/third.mid"
expect "$what" title_has "first.mid"
key n
expect "$what" title_has "second.mid"
key NPage
expect "$what" title_has "third.mid"
key p
expect "$what" title_has "second.mid"
key PPage
expect "$what" title_has "first.mid"
key p # the first song's previous is itself
expect "$what" row_has $status_row "0:00 / 0:57"
expect "$what" title_has "first.mid"
key Escape
ends "$what" 0 "Done."

# a pause ended by n: the next song plays
what="n while paused"
start "$velkaro --gm $work/first.mid $work/second.mid"
expect "$what" row_has $status_row "0:01 /"
key Space
expect "$what" row_has $status_row "paused"
key n
expect "$what" title_has "second.mid" # the title: "playing 0:01 / 0:57 - second.mid - velkaro"
expect "$what" title_has "playing"
expect "$what" row_has $status_row "0:01 /"
key q
ends "$what" 0 "Done."

# + and - in 1 dB steps, held within --gain's range
what="level"
start "$velkaro --gm --gain 19 $work/first.mid"
expect "$what" row_has $status_row "+19 dB"
key +
expect "$what" row_has $status_row "+20 dB"
key +
sleep 0.5
expect "$what" row_has $status_row "+20 dB"
key - - -
expect "$what" row_has $status_row "+17 dB"
key q
ends "$what" 0 "Done."

# other keys do not stop a song that steers
what="other keys"
start "$velkaro --gm $work/first.mid"
expect "$what" row_has $status_row "0:01 /"
key x Enter Insert
expect "$what" row_has $status_row "0:03 /"
ended && fail "$what: a key that does not steer ended the song"
key q
ends "$what" 0 "Done."

# Right seeks 10 s on (the machine's clock row and the position), Home
# back to the start, Up 60 s: to the end, clamped; a song sought is still
# one song of the run
what="seek"
start "$velkaro --gm $work/first.mid $work/second.mid"
expect "$what" row_has $status_row "0:02 / 0:57"
key Right
expect "$what" row_has $status_row "0:1" # 0:12, or 0:13 a moment later
expect "$what" row_has $clock_row "00:00:1"
key Home
expect "$what" row_has $status_row "0:00 / 0:57"
expect "$what" row_has $clock_row "00:00:00"
key Right Right Right # typed at once, they add up
expect "$what" row_has $status_row "0:3"
expect "$what" row_has $clock_row "00:00:3"
expect "$what" title_has "first.mid"
key n
expect "$what" title_has "second.mid"
key Up
expect "$what" row_has $status_row "0:57 / 0:57"
key q
ends "$what" 0 "Done."
grep -q "2 songs: 2 played" <<<"$(screen)" || fail "$what: the run's count is not of its 2 songs: $(screen | grep songs)"

# a piped song seeks as a file does: its bytes are kept from the first load
what="seek of a piped song"
start "cat $work/first.mid | $velkaro --gm"
expect "$what" row_has $status_row "0:01 / 0:57"
key Right
expect "$what" row_has $status_row "0:1"
expect "$what" row_has $clock_row "00:00:1"
key q
ends "$what" 0 "Done."

# the song playing is the song loaded: a file changed on disk changes nothing
what="file changed while playing"
cp "$work/first.mid" "$work/changing.mid"
start "$velkaro --gm $work/changing.mid"
expect "$what" row_has $status_row "0:01 / 0:57"
printf 'not a song' >"$work/changing.mid"
key Right
expect "$what" row_has $status_row "0:1"
expect "$what" row_has $status_row "/ 0:57"
key Home
expect "$what" row_has $status_row "0:00 / 0:57"
key q
ends "$what" 0 "Done."

# the pause holds the position: after resuming it goes on from where it was
what="position after a pause"
start "$velkaro --gm $work/first.mid"
expect "$what" row_has $status_row "0:02 / 0:57"
key Space
expect "$what" row_has $status_row "paused"
sleep 4
key Space
expect "$what" row_is_not $status_row "$(row $status_row)"
seen=$(row $status_row)
[[ "$seen" == *"0:02 / 0:57"* || "$seen" == *"0:03 / 0:57"* ]] ||
    fail "$what: the clock ran while paused ('$seen')"
key q
ends "$what" 0 "Done."

# a seek made while paused lands paused, and the clock stays there
what="seek while paused"
start "$velkaro --gm $work/first.mid"
expect "$what" row_has $status_row "0:01 / 0:57"
key Space
expect "$what" row_has $status_row "paused"
key Right
expect "$what" row_has $status_row "0:11 / 0:57"
sleep 2
seen=$(row $status_row)
[[ "$seen" == *"paused  0:11 / 0:57"* ]] || fail "$what: the seek played on ('$seen')"
key Space
expect "$what" row_has $status_row "0:12 / 0:57"
key q
ends "$what" 0 "Done."

# p on the first song once it has played a while: the first song again
# from its start (not the last song of the run)
what="p on the first song"
start "$velkaro --gm $work/first.mid $work/second.mid $work/third.mid"
expect "$what" row_has $status_row "0:03 / 0:57"
expect "$what" title_has "first.mid"
key p
expect "$what" row_has $status_row "0:00 / 0:57"
title_has "first.mid" || fail "$what: p left the first song (title '$seen')"
key q
ends "$what" 0 "Done."

# each song counted once by its last outcome, however often it came back
what="count after seeks and turns"
start "$velkaro --gm $work/first.mid $work/second.mid $work/third.mid"
expect "$what" title_has "first.mid"
key Right
expect "$what" row_has $status_row "0:1"
key n
expect "$what" title_has "second.mid"
key p
expect "$what" title_has "first.mid"
key n
expect "$what" title_has "second.mid"
key Right
expect "$what" row_has $status_row "0:1"
key n
expect "$what" title_has "third.mid"
key p
expect "$what" title_has "second.mid"
key n
expect "$what" title_has "third.mid"
key q
ends "$what" 0 "Done."
grep -q "3 songs: 3 played, 0 failed, 0 stopped early" <<<"$(screen)" ||
    fail "$what: $(screen | grep songs)"

# a song of the list that fails to load says so at once, and the run goes on
what="a missing song in the list"
start "$velkaro --gm $work/first.mid $work/missing.mid $work/third.mid"
expect "$what" title_has "first.mid"
key n
expect "$what" title_has "third.mid"
expect "$what" row_has $status_row "missing.mid"
expect "$what" title_has "missing.mid: not found"
title_has "third.mid" || fail "$what: the title does not name the song playing ('$seen')"
ended && fail "$what: the run ended"
key q
ends "$what" 1 "Done."
grep -q "3 songs: 2 played, 1 failed" <<<"$(screen)" || fail "$what: $(screen | grep songs)"

# keys typed at once: the second n is for the song the first one started
what="keys typed together"
start "$velkaro --gm $work/first.mid $work/second.mid $work/third.mid"
expect "$what" title_has "first.mid - velkaro"
expect "$what" title_has "playing"
key n n
expect "$what" title_has "third.mid"
key q
ends "$what" 0 "Done."

# q, n and p end the wait they come in: a 105 s silence does not hold them
what="keys in a long wait"
for turn in q n; do
    start "$velkaro --gm $work/gap.mid"
    expect "$what" row_has $status_row "0:02 / 1:46"
    key $turn
    wait_until 5 ended || fail "$what: $turn did not end the song within 5 s"
    ends "$what ($turn)" 0 "Done."
done
start "$velkaro --gm $work/first.mid $work/gap.mid"
expect "$what" title_has "first.mid"
key n
expect "$what" row_has $status_row "0:02 / 1:46"
key p
wait_until 5 title_has "first.mid" || fail "$what: p did not end the song within 5 s"
key q
ends "$what (p)" 0 "Done."

# a loop repeated until a key: the position runs within the song with its pass
what="the pass of a loop"
start "$velkaro --gm $work/loop.mid"
expect "$what" row_has $status_row "0:00 / 0:02  pass 1"
expect "$what" row_has $status_row "/ 0:02  pass 2"
key Right # 10 s on: five passes on
wait_until $deadline_s row_has $status_row "pass 7" || wait_until 3 row_has $status_row "pass 8" ||
    fail "$what: the seek did not move within the looped timeline (saw '$seen')"
key q
ends "$what" 0 "Done."

# a loop played a named count: the length shown is the looped song's
what="the looped length"
start "$velkaro --gm --loop 3 $work/loop.mid"
expect "$what" row_has $status_row "/ 0:06  pass 1 of 3"
expect "$what" row_has $status_row "0:02 / 0:06  pass 2 of 3"
key q
ends "$what" 0 "Done."

# the audio device stays open through a seek: the disk driver's file would
# start afresh if the device were opened again
what="audio through a seek"
start "$velkaro --gm $work/first.mid"
expect "$what" row_has $status_row "0:03 / 0:57"
before=$(stat -c %s "$state/audio.raw")
key Right
expect "$what" row_has $status_row "0:1"
sleep 0.5
after=$(stat -c %s "$state/audio.raw")
((after > before)) || fail "$what: the device was opened again ($before bytes before the seek, $after after)"
key q
ends "$what" 0 "Done."

# Ctrl-C is the break, paused or not
what="Ctrl-C while paused"
start "$velkaro --gm $work/first.mid"
expect "$what" row_has $status_row "0:01 /"
key Space
expect "$what" row_has $status_row "paused"
key C-c
ends "$what" 255 "^C"

# without --gm any key stops the song, Space too, and nothing steers
what="without --gm"
start "$velkaro $work/first.mid $work/second.mid"
expect "$what" on_screen "Delay "
key Space
expect "$what" title_has "second.mid"
row_has $status_row "dB" && fail "$what: a status row of steering without --gm"
key Space
ends "$what" 0 "Done."
grep -q "2 played" <<<"$(screen)" || fail "$what: both songs did not play"

if [ $failures -ne 0 ]; then
    echo "$failures failed"
    exit 1
fi
echo "steer run: all passed"
