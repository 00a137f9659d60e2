#!/usr/bin/env bash
# Runs the player in a real terminal (a tmux pane) and leaves it by every way
# out there is: a key, the song's end, Ctrl-C, signals, an exhausted heap, a
# resize, a small terminal, a song on stdin, several songs, Ctrl-Z and fg. Each way must end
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

row_has() { # row_has N TEXT: screen row N holds TEXT
    seen=$(screen | sed -n "$1p") && [[ "$seen" == *"$2"* ]]
}

off_screen() { seen=$(screen) && ! grep -qF -- "$1" <<<"$seen"; }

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
    has) # has=N=TEXT: screen row N holds TEXT
        wait_until $text_deadline row_has "${value%%=*}" "${value#*=}" ||
            fail "$1: row ${value%%=*} is '$seen'" ;;
    gone) wait_until $text_deadline off_screen "$value" ||
        { fail "$1: '$value' still on screen; it shows:"; shown; } ;;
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
    "key stop, the report and the panel|fm speaker|50|-|$demo|see=Ticks = ;see=Delay ;row=1=Velkaro;has=1=playing;see=   1      2      3;see= 0[;alt;sound;key=x|0|Done.|heard"
    "extended key (Up)|fm speaker|50|-|$demo|see=Delay ;sound;key=Up|0|Done.|heard"
    "end of the song, then a key|fm speaker|52|-|$short|see=Delay ;see=press a key;has=51=press a key;key=q|0|Done.|heard"
    "Ctrl-C, acted on at the tempo row|fm speaker|50|-|$demo|see=Delay ;sound;key=C-c;see=^C;row=3=^C|255|^C|heard"
    "Ctrl-C while the load waits on a FIFO|speaker|50|-|$fifo|see=Velkaro;key=C-c|255|^C|quiet"
    "SIGTERM while the load waits on a FIFO|speaker|50|-|$fifo|see=Velkaro;signal=TERM|143|-|quiet"
    "SIGTERM|fm speaker|50|-|$demo|see=Delay ;sound;signal=TERM|143|-|heard"
    "SIGHUP|fm speaker|50|-|$demo|see=Delay ;sound;signal=HUP|129|-|heard"
    "heap halt loading a big song|fm speaker|50|$heap_limit|$big||203|-|quiet"
    "resize while playing|fm speaker|50|-|$demo|see=Delay ;sound;resize=80x30;see=needs an 80x50;see=16[;has=30=playing;resize=80x50;row=1=Velkaro;has=1=playing;key=x|0|Done.|heard"
    "small terminal|fm speaker|24|-|$demo|see=needs an 80x50;row=1=Tempo = ;see=Track #  1;see= 0[;see=16[;has=24=playing;alt;sound;key=q|0|-|heard"
    "song from stdin|fm speaker|50|-|< $demo|see=Delay ;sound;key=Enter|0|Done.|heard"
    "several songs, the last waits|speaker|50|-|$short $demo $short|see=Track #  2, META-Track name;key=x;alive=2;key=x|0|Done.|heard"
    "several songs, Ctrl-C|fm|50|-|$demo $short|see=Delay ;sound;key=C-c|255|^C|heard"
    "audio driver fails, status row|speaker|52|-|--audio-driver nosuch $short|see=audio driver \"nosuch\" failed;see=press a key;has=51=press a key;key=q|0|Done.|none"
    "status row of a wide terminal|speaker|120x52|-|--audio-driver nosuch $short|wide=51=audio driver \"nosuch\" failed;has=51=press a key;key=q|0|Done.|none"
    "80x50: the state and the notice in the report's blank cells, the notice gone after a few seconds|speaker|50|-|--gm --audio-driver nosuch $demo|row=1=Velkaro;has=1=playing  0:0;has=1=+0 dB;row=2=Ticks = ;has=2=audio driver \"nosuch\" failed;gone=audio driver;has=1=playing;key=Space;has=1=paused;key=q|0|Done.|none"
    "80x24 with --gm, resized to 80x50 and back|fm|24|-|--gm $demo|see=16[;has=24=playing  0:0;has=24=+0 dB;resize=80x50;row=1=Velkaro;has=1=playing;resize=80x24;row=1=Tempo = ;has=24=playing;key=q|0|-|heard"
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

# Ctrl-Z as a user has it: a shell with job control runs a script that runs
# the player (one job of two processes). The job stops with the shell's
# prompt, the terminal modes and title as the shell had them; `fg` brings
# the screen back and the song plays on from where it was; what is typed
# at the shell, and right after `fg`, never reaches the player.
cat >"$work/job.sh" <<'JOB'
echo $$ >"$1/shell_pid"
stty -a >"$1/stty_before"
state=$1
shift
"$@"
echo $? >"$state/rc.next"
stty -a >"$state/stty_after"
mv "$state/rc.next" "$state/rc"
JOB

# the song's position on row N in seconds: the state's ("playing  0:05 /
# 0:57") or the song clock's line ("00:00:05.000")
position_s() {
    local row at
    row=$(screen | sed -n "$1p")
    at=$(grep -o '[0-9]*:[0-9][0-9] /' <<<"$row" | head -1)
    if [ -z "$at" ]; then
        at=$(grep -o '^0[0-9]*:[0-9][0-9]:[0-9][0-9]' <<<"$row")
        at=${at#*:}
    fi
    [ -n "$at" ] || { echo -1; return; }
    at=${at% /}
    echo $((10#${at%:*} * 60 + 10#${at#*:}))
}

title_lacks() { seen=$(tmux display -p -t $session '#{pane_title}') && [[ "$seen" != *"$1"* ]]; }

# shell_job SIZE ARGS...: a shell in a pane of SIZE, the player started from it
shell_job() {
    local size=$1
    shift
    new_state
    start "$size" "PS1='shell\$ ' bash --norc --noprofile -i" || return 1
    wait_until $text_deadline on_screen 'shell$' || return 1
    tmux send-keys -t $session "SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=$audio bash $work/job.sh $state $velkaro $*" Enter
}

unchanged_modes() { # unchanged_modes A B: the same terminal modes, the size aside
    local size='s/rows [0-9]*; columns [0-9]*;//'
    diff <(sed "$size" "$1") <(sed "$size" "$2") >/dev/null
}

# stop_and_go WHAT STATE_ROW POSITION_ROW KEY_AFTER_FG: the player stopped
# for 5 s; KEY_AFTER_FG, typed with `fg`, would end the song if it reached it
stop_and_go() {
    local what=$1 state_row=$2 position_row=$3 after_fg=$4 before after
    step "$what" "has=$state_row=playing"
    step "$what" sound
    sleep 1
    before=$(position_s "$position_row")
    tmux send-keys -t $session C-z
    step "$what" "see=Stopped"
    wait_until $text_deadline alternate_is 0 || fail "$what: the alternate screen kept while stopped"
    wait_until $text_deadline title_lacks velkaro || fail "$what: the title kept while stopped ('$seen')"
    tmux send-keys -t $session "stty -a >$state/stty_stopped" Enter
    if wait_until $text_deadline test -s "$state/stty_stopped"; then
        unchanged_modes "$state/stty_before" "$state/stty_stopped" ||
            fail "$what: the shell's terminal modes not back while stopped"
    else
        fail "$what: the shell took no command while stopped"
    fi
    sleep 5
    tmux send-keys -t $session "fg" Enter "$after_fg"
    wait_until $text_deadline alternate_is 1 || fail "$what: the screen not back after fg"
    step "$what" "has=$state_row=playing"
    sleep 1 # the first frame is the one from before the stop
    after=$(position_s "$position_row")
    # the 5 s stopped are a pause: the song goes on from where it was
    if [ "$before" -lt 0 ] || [ "$after" -lt "$before" ] || [ "$after" -gt $((before + 3)) ]; then
        fail "$what: the position went from $before s to $after s across the stop"
    fi
    step "$what" alive=2 # the key typed with fg did not end the song
    step "$what" "has=$state_row=playing"
}

ends_with() { # ends_with WHAT CODE TEXT
    if ! wait_until $exit_deadline ended; then
        fail "$1: still running after its last step"
        return
    fi
    check_code "$1" "$(cat "$state/rc")" "$2"
    check_terminal "$1"
    check_screen "$1" "$3"
}

what="Ctrl-Z and fg at 80x50 with --gm"
shell_job 50 --device fm --gm "$demo" || fail "$what: no shell"
stop_and_go "$what" 1 1 q
step "$what" key=q
ends_with "$what" 0 Done.

what="Ctrl-Z and fg at 80x24, the song's own keys (no --gm)"
shell_job 24 --device speaker "$demo" || fail "$what: no shell"
stop_and_go "$what" 24 2 x # the clock's row: Tempo, then the clock
step "$what" key=x
ends_with "$what" 0 -

# a SIGTSTP sent from elsewhere (kill -TSTP) stops it as Ctrl-Z does
what="SIGTSTP from elsewhere, then fg"
shell_job 50 --gm "$demo" || fail "$what: no shell"
step "$what" "has=1=playing"
step "$what" signal=TSTP
step "$what" "see=Stopped"
wait_until $text_deadline alternate_is 0 || fail "$what: the alternate screen kept while stopped"
tmux send-keys -t $session "fg" Enter
wait_until $text_deadline alternate_is 1 || fail "$what: the screen not back after fg"
step "$what" "has=1=playing"
step "$what" key=q
ends_with "$what" 0 Done.

# a signal that comes while stopped ends the run at fg, the terminal never retaken
what="SIGTERM while stopped"
shell_job 50 --gm "$demo" || fail "$what: no shell"
step "$what" "has=1=playing"
tmux send-keys -t $session C-z
step "$what" "see=Stopped"
step "$what" signal=TERM
tmux send-keys -t $session "fg" Enter
ends_with "$what" 143 -

# The program's own heap runs out with the full screen up (a 64 MiB song
# read whole for --gm in 48 MiB of address space), and a crash signal: no
# curses on those ways out, yet the modes come back and the alternate
# screen is left; out of memory says so in one line, exit 203.
flood=$work/flood.mid
{
    printf 'MThd\x00\x00\x00\x06\x00\x01\x04\x4c\x00\x60'
    printf 'MTrk\x00\x00\xea\x64' >"$work/track"
    for _ in $(seq 15000); do printf '\x00\x90\x3c\x64'; done >>"$work/track"
    printf '\x00\xff\x2f\x00' >>"$work/track"
    for _ in $(seq 1100); do cat "$work/track"; done # 1100 tracks of 60004 bytes
} >"$flood"
rm "$work/track"
if [ "$sanitized" = 0 ]; then
    what="out of memory playing, full screen"
    new_state
    start 50 "SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=$audio prlimit --as=$((48 << 20)) $velkaro --device fm --gm $flood 2>\"\$1/err\"" ||
        fail "$what: tmux did not start the pane"
    ends_with "$what" 203 -
    expected="velkaro: out of memory playing \"$flood\"; its files are not kept"
    [ "$(cat "$state/err" 2>/dev/null)" = "$expected" ] && [ "$(wc -l <"$state/err")" = 1 ] ||
        fail "$what: stderr is '$(cat "$state/err" 2>/dev/null)'"

    what="SIGSEGV while playing"
    new_state
    start 50 "ulimit -c 0; SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=$audio $velkaro --device fm $demo" ||
        fail "$what: tmux did not start the pane"
    step "$what" "see=Delay "
    step "$what" alt
    step "$what" signal=SEGV
    ends_with "$what" 139 -
else
    echo "skipped under the sanitizers: out of memory and a crash with the full screen"
fi

if [ $failures -ne 0 ]; then
    echo "$failures failed"
    exit 1
fi
echo "terminal run: all passed"
