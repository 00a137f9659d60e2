#!/usr/bin/env bash
# Runs the player in a real terminal (a tmux pane) and leaves it by every way
# out there is: a key, the song's end, Ctrl-C, signals, an exhausted heap, a
# resize, a small terminal, a song on stdin, several songs. Each way must end
# with its exit code, the pane's terminal modes as they were before, the
# alternate screen left, and the sound silent.
set -u
velkaro=$1
source_dir=$2
demo=$source_dir/examples/demo.mid
work=$(mktemp -d)
failures=0
# A server of our own: other runs' sessions neither keep it up nor bring it
# down, and its end takes every pane with it; its socket goes with $work.
tmux() { command tmux -S "$work/tmux" "$@"; }
session=
trap 'tmux kill-server 2>/dev/null; rm -rf "$work"' EXIT

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# a short song: one note of 600 ms
short=$work/short.mid
printf 'MThd\x00\x00\x00\x06\x00\x00\x00\x01\x00\x60MTrk\x00\x00\x00\x0c\x00\x90\x3c\x64\x60\x80\x3c\x00\x00\xff\x2f\x00' >"$short"

# a FIFO nobody writes to: the load blocks in its open
fifo=$work/song.fifo
mkfifo "$fifo"

# a big song: 2048 tracks of 65535 bytes (134 MB), one heap block each
big=$work/big.mid
printf 'MThd\x00\x00\x00\x06\x00\x01\x08\x00\x00\x60' >"$big"
{ printf 'MTrk\x00\x00\xff\xff'; head -c 65535 /dev/zero; } >"$work/track"
for _ in $(seq 2048); do echo "$work/track"; done | xargs cat >>"$big"
rm "$work/track"
# The player runs in about 40 MB of address space (SDL's audio thread
# included); the big song alone needs more than this limit.
heap_limit=$((80 * 1024 * 1024))

# Samples are 16-bit signed mono at the device's rate (48 kHz asked).
# After its silence the player lets the device play about 20 ms (two
# buffers and a margin) before it closes it: the last 10 ms are checked, so
# a slow machine does not bring the note itself into the window.
tail_bytes=960 # 10 ms at 48 kHz
# At rest the FM chip's output sits a step or two off zero and the
# speaker's at 0; a held note is in the thousands.
silent_peak=64
heard_peak=1000

# The pane runs this with its way's folder and command: the terminal modes
# before, the player, its exit code, the modes after; then it stays so the
# screen can be read.
cat >"$work/pane.sh" <<'EOF'
stty -a >"$1/stty_before"
echo $$ >"$1/shell_pid"
eval "$2"
echo $? >"$1/rc.next"
stty -a >"$1/stty_after"
mv "$1/rc.next" "$1/rc"
sleep 60
EOF

# Each way has a folder of its own ($state) for what its pane leaves, so a
# player of an earlier way that is still ending cannot write into it.
ways_started=0
new_state() {
    ways_started=$((ways_started + 1))
    state=$work/way-$ways_started
    mkdir "$state"
    audio=$state/audio.raw
}

# start SIZE COMMAND: COMMAND in a fresh pane of SIZE, ROWS (80 columns) or
# COLUMNSxROWS. The new session comes before the old one goes: a server left
# without a session exits, and one still exiting turns the next session away.
start() {
    local old=$session columns=80 rows=$1
    [[ $1 == *x* ]] && columns=${1%x*} rows=${1#*x}
    session=way-$ways_started
    tmux new-session -d -s "$session" -x "$columns" -y "$rows" \
        "bash $(printf '%q %q %q' "$work/pane.sh" "$state" "$2")" || return
    [ -z "$old" ] || tmux kill-session -t "$old" 2>/dev/null
    return 0
}

# A busy machine delays the player and tmux alike, so every look at the pane,
# the player or its files is repeated until it holds or a deadline on the
# clock passes (a count of tries would stretch with the load). What a try saw
# last is kept in $seen for the failure's message.
text_deadline=10  # seconds for a text, a row, the alternate screen, the player
exit_deadline=15  # seconds for the player to end after its last step
seen=

# wait_until SECONDS COMMAND...: true once COMMAND is, false if it is not
# by SECONDS from now; COMMAND is tried once more at the deadline.
wait_until() {
    local deadline=$((${EPOCHREALTIME//[!0-9]/} + $1 * 1000000))
    shift
    while :; do
        "$@" && return 0
        ((${EPOCHREALTIME//[!0-9]/} < deadline)) || return 1
        sleep 0.1
    done
}

screen() { tmux capture-pane -p -t $session; }

on_screen() { seen=$(screen) && grep -qF -- "$1" <<<"$seen"; }

row_starts() { # row_starts N PREFIX: screen row N starts with PREFIX
    seen=$(screen | sed -n "$1p") && [[ "$seen" == "$2"* ]]
}

row_is_wide() { # row_is_wide N PREFIX: row N starts with PREFIX and goes on past column 80
    row_starts "$1" "$2" && [ ${#seen} -gt 80 ]
}

alternate_is() { # alternate_is 0|1
    seen=$(tmux display -p -t $session '#{alternate_on}') && [ "$seen" = "$1" ]
}

ended() { [ -s "$state/rc" ]; }

# the screen as last seen, its blank rows left out, for a failure's message
shown() { grep -n . <<<"$seen" | sed 's/^/    | /'; }

# peak FILE [BYTES]: the largest |sample| of the file (of its last BYTES)
peak() {
    { if [ -n "${2:-}" ]; then tail -c "$2" "$1"; else cat "$1"; fi; } |
        od -An -v -td2 -w2 | awk '{ v = $1 < 0 ? -$1 : $1; if (v > m) m = v } END { print m + 0 }'
}

sounded() { [ -s "$audio" ] && [ "$(peak "$audio")" -gt $heard_peak ]; }

# the player process, a child of the pane's shell
player_found() {
    seen=
    [ -s "$state/shell_pid" ] && seen=$(pgrep -P "$(cat "$state/shell_pid")" -x velkaro)
}

# step WHAT STEP: one step of a way, as NAME=VALUE
step() {
    local name=${2%%=*} value=${2#*=}
    case $name in
    see) wait_until $text_deadline on_screen "$value" ||
        { fail "$1: '$value' not on screen; it shows:"; shown; } ;;
    row) # row=N=PREFIX: screen row N starts with PREFIX
        wait_until $text_deadline row_starts "${value%%=*}" "${value#*=}" ||
            fail "$1: row ${value%%=*} is '$seen'" ;;
    wide) # wide=N=PREFIX: row N starts with PREFIX and is wider than the 80x50 screen
        wait_until $text_deadline row_is_wide "${value%%=*}" "${value#*=}" ||
            fail "$1: row ${value%%=*} is '$seen' (${#seen} columns)" ;;
    alt) wait_until $text_deadline alternate_is 1 ||
        fail "$1: not on the alternate screen while playing" ;;
    sound) wait_until $text_deadline sounded || fail "$1: no sound while playing" ;;
    key) tmux send-keys -t $session "$value" ;;
    signal) if wait_until $text_deadline player_found; then
        kill -s "$value" "$seen" || fail "$1: could not signal the player ($seen)"
    else
        fail "$1: no player process to signal"
    fi ;;
    resize) tmux resize-window -t $session -x "${value%x*}" -y "${value#*x}" ;;
    alive) sleep "$value"; [ -s "$state/rc" ] && fail "$1: ended without waiting for a key" ;;
    *) fail "$1: unknown step $2" ;;
    esac
}

check_code() { # check_code WHAT GOT EXPECTED
    [ "$2" = "$3" ] || fail "$1: exit code $2, expected $3"
}

# The pane's shell gets back the modes it had (its size aside: a way may
# resize it), with echo and line editing on, off the alternate screen.
check_terminal() {
    local size='s/rows [0-9]*; columns [0-9]*;//'
    if ! diff <(sed "$size" "$state/stty_before") <(sed "$size" "$state/stty_after") >/dev/null; then
        fail "$1: terminal modes not restored: $(diff "$state/stty_before" "$state/stty_after" | tr '\n' ' ')"
    fi
    grep -Eq '(^| )echo( |$)' "$state/stty_after" || fail "$1: echo left off"
    grep -Eq '(^| )icanon( |$)' "$state/stty_after" || fail "$1: line editing left off"
    wait_until $text_deadline alternate_is 0 || fail "$1: left on the alternate screen"
}

check_screen() { # check_screen WHAT TEXT: TEXT left on the screen ('-': none)
    [ "$2" = - ] || wait_until $text_deadline on_screen "$2" ||
        { fail "$1: '$2' not left on the screen; it shows:"; shown; }
}

# heard: it sounded and ends silent; quiet: it ends silent; none: no device
check_sound() { # check_sound WHAT KIND
    if [ "$2" = none ]; then
        [ -e "$audio" ] && fail "$1: an audio device was opened"
        return
    fi
    [ -s "$audio" ] || { fail "$1: no audio written"; return; }
    local last
    last=$(peak "$audio" $tail_bytes)
    [ "$last" -le $silent_peak ] || fail "$1: sound left on: last 10 ms peak $last"
    [ "$2" = heard ] && [ "$(peak "$audio")" -le $heard_peak ] && fail "$1: nothing was heard"
}

# Each way: name | devices | pane rows (or COLUMNSxROWS) | heap limit | arguments | steps | exit
# code | text left on the screen | sound. Steps are separated by ';'.
ways=(
    "key stop, the report and the panel|fm speaker|50|-|$demo|see=Ticks = ;see=Delay ;row=1=Velkaro;see=   1      2      3;see= 0[;alt;sound;key=x|0|Done.|heard"
    "extended key (Up)|fm speaker|50|-|$demo|see=Delay ;sound;key=Up|0|Done.|heard"
    "end of the song, then a key|fm speaker|52|-|$short|see=Delay ;see=press a key;row=51=press a key;key=q|0|Done.|heard"
    "Ctrl-C, acted on at the tempo row|fm speaker|50|-|$demo|see=Delay ;sound;key=C-c;see=^C;row=3=^C|255|^C|heard"
    "Ctrl-C while the load waits on a FIFO|speaker|50|-|$fifo|see=Velkaro;key=C-c|255|^C|quiet"
    "SIGTERM while the load waits on a FIFO|speaker|50|-|$fifo|see=Velkaro;signal=TERM|143|-|quiet"
    "SIGTERM|fm speaker|50|-|$demo|see=Delay ;sound;signal=TERM|143|-|heard"
    "SIGHUP|fm speaker|50|-|$demo|see=Delay ;sound;signal=HUP|129|-|heard"
    "heap halt loading a big song|fm speaker|50|$heap_limit|$big||203|-|quiet"
    "resize while playing|fm speaker|50|-|$demo|see=Delay ;sound;resize=80x30;see=needs an 80x50;resize=80x50;row=1=Velkaro;key=x|0|Done.|heard"
    "small terminal|fm speaker|24|-|$demo|see=needs an 80x50;row=1=Velkaro;see=Ticks = ;alt;sound;key=q|0|-|heard"
    "song from stdin|fm speaker|50|-|< $demo|see=Delay ;sound;key=Enter|0|Done.|heard"
    "several songs, the last waits|speaker|50|-|$short $demo $short|see=Track #  2, META-Track name;key=x;alive=2;key=x|0|Done.|heard"
    "several songs, Ctrl-C|fm|50|-|$demo $short|see=Delay ;sound;key=C-c|255|^C|heard"
    "audio driver fails, status row|speaker|52|-|--audio-driver nosuch $short|see=audio driver \"nosuch\" failed;see=press a key;row=51=press a key;key=q|0|Done.|none"
    "status row of a wide terminal|speaker|120x52|-|--audio-driver nosuch $short|wide=51=audio driver \"nosuch\" failed;row=51=press a key;key=q|0|Done.|none"
    "no song, stdin a terminal: usage||50|-|||2|-|none"
)

# a sanitizer build reserves far more address space than any heap limit lets it
sanitized=$(ldd "$velkaro" 2>/dev/null | grep -c libasan || true)

for way in "${ways[@]}"; do
    IFS='|' read -r name devices rows limit args steps code left sound <<<"$way"
    if [ "$limit" != - ] && [ "$sanitized" != 0 ]; then
        echo "skipped under the sanitizers: $name"
        continue
    fi
    for device in ${devices:-none}; do
        what="$name ($device)"
        new_state
        command="SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=$audio"
        [ "$limit" = - ] || command+=" prlimit --as=$limit"
        command+=" $velkaro"
        [ "$device" = none ] || command+=" --device $device"
        start "$rows" "$command $args" || fail "$what: tmux did not start the pane"
        IFS=';' read -ra each <<<"$steps"
        for s in "${each[@]}"; do step "$what" "$s"; done
        if ! wait_until $exit_deadline ended; then
            fail "$what: still running ${exit_deadline} s after its last step, expected exit code $code; it shows:"
            seen=$(screen)
            shown
            continue
        fi
        check_code "$what" "$(cat "$state/rc")" "$code"
        check_terminal "$what"
        check_screen "$what" "$left"
        check_sound "$what" "$sound"
    done
done

if [ $failures -ne 0 ]; then
    echo "$failures failed"
    exit 1
fi
echo "terminal run: all passed"
