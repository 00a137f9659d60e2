#!/usr/bin/env bash
# Every single-song run's outputs, byte for byte, against recorded
# baselines: the render (speaker, FM on both cores), the port log, the VGM
# capture, the final screen as text and with colours, standard error and the
# exit code, for the demo, the fuzzers' starting songs and a set of songs
# generated here (drums with snare and hi-hat, tempo changes, several
# programs, key pressure, an 8-note chord, system-exclusive and lyric events).
# Two baselines: the program as written (tests/byte_identity.sums), and
# --gm (tests/byte_identity_gm.sums) on the same songs (the fuzzers' as
# fuzz/make_corpus.py writes them, without a mode byte) and a few of
# General MIDI's own (controllers,
# bends, drums by note, loops by marks and by controller 111, resets, a
# track past 64 KiB, RIFF, SMPTE, a cut file).
#   byte_identity.sh VELKARO SOURCE_DIR              compare with both baselines
#   byte_identity.sh VELKARO SOURCE_DIR --record     write both baselines anew
#   byte_identity.sh VELKARO SOURCE_DIR --record-gm  write the --gm baseline anew
# A change of sound on purpose re-records the baseline it changes and says so.
set -u
velkaro=$(realpath "$1") # the runs below change folder
source_dir=$(realpath "$2")
mode=${3:-check}
sums=$source_dir/tests/byte_identity.sums
gm_sums=$source_dir/tests/byte_identity_gm.sums
case $mode in
check | --record | --record-gm) ;;
*) echo "usage: byte_identity.sh VELKARO SOURCE_DIR [--record | --record-gm]" >&2; exit 2 ;;
esac
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_CONFIG_HOME=$work/config SDL_AUDIODRIVER=dummy

mkdir -p "$work/songs" "$work/out" "$work/gm-songs" "$work/out-gm"
python3 - "$work/songs" "$source_dir" "$work/gm-songs" <<'EOF'
import struct
import sys
folder = sys.argv[1]
sys.path.insert(0, sys.argv[2] + "/bench")
sys.path.insert(0, sys.argv[2] + "/fuzz")
gm_folder = sys.argv[3]
from songs import smf, vlq
from make_corpus import SONGS as fuzz_songs

def ev(delta, *data):
    return vlq(delta) + bytes(data)

end = ev(0, 0xFF, 0x2F, 0)

def write(name, tracks, division=96):
    with open(f"{folder}/{name}.mid", "wb") as f:
        f.write(smf(tracks, division))

# every rhythm instrument (channel 9, programs 0-4), then melodic drums
drums = b""
for program in range(6):
    drums += ev(0, 0xC9, program)
    for note in (36, 38, 42, 46):
        drums += ev(0, 0x99, note, 100) + ev(24, 0x89, note, 0)
write("drums", [drums + end])

tempo = ev(0, 0xFF, 0x51, 3, 0x07, 0xA1, 0x20)
for n, us in enumerate((250000, 800000, 120000, 1000000)):
    tempo += ev(48, 0x90, 60 + n, 90) + ev(48, 0x80, 60 + n, 0)
    tempo += ev(0, 0xFF, 0x51, 3, us >> 16, (us >> 8) & 0xFF, us & 0xFF)
write("tempo", [tempo + end])

programs = b""
for program in (0, 15, 40, 78, 127):
    programs += ev(0, 0xC0, program) + ev(0, 0x90, 60, 100) + ev(0, 0xA0, 60, 40)
    programs += ev(60, 0x80, 60, 0)
write("programs", [programs + ev(0, 0xFF, 0x03, 5) + b"Piano" + end,
                   ev(0, 0xC1, 33) + ev(10, 0x91, 40, 127) + ev(200, 0x81, 40, 0) + end])

chord = ev(0, 0xC0, 48)
for note in range(60, 76, 2):
    chord += ev(0, 0x90, note, 80)
chord += ev(192, 0x80, 60, 0) + ev(0, 0x90, 60, 64) + ev(96, 0xB0, 7, 100) + ev(0, 0xE0, 0, 64)
write("chord", [chord + end])

sysex = ev(0, 0xF0, 5, 0x7E, 0x7F, 9, 1, 0xF7) + ev(10, 0x90, 64, 100)
sysex += ev(0, 0xFF, 0x05, 3) + b"la " + ev(50, 0x80, 64, 0)
write("sysex", [sysex + end])

# General MIDI's own songs, for the --gm baseline only
def write_gm(name, data):
    with open(f"{gm_folder}/{name}.mid", "wb") as f:
        f.write(data)

# the fuzzers' starting songs as they play them (the corpus holds them
# behind a mode byte, which as written refuses them); long_delay renders
# seven hours under the exact clock: left out
for name, data in fuzz_songs.items():
    if name != "long_delay":
        write_gm("fuzz-" + name, data)

def gm_song(tracks, division=96):
    chunks = b"".join(b"MTrk" + struct.pack(">I", len(t)) + t for t in tracks)
    return b"MThd" + struct.pack(">IHHH", 6, 1, len(tracks), division) + chunks

def cc(delta, channel, number, value):
    return ev(delta, 0xB0 | channel, number, value)

def bend_range(channel, semitones):  # RPN 0
    return cc(0, channel, 101, 0) + cc(0, channel, 100, 0) + cc(0, channel, 6, semitones)

def note(channel, key, velocity, length):
    return ev(0, 0x90 | channel, key, velocity) + ev(length, 0x80 | channel, key, 0)

def marker(text):
    return ev(0, 0xFF, 0x06, len(text)) + text

controls = ev(0, 0xC0, 19) + cc(0, 0, 7, 90) + cc(0, 0, 11, 70) + cc(0, 0, 10, 20) + bend_range(0, 12)
controls += ev(0, 0x90, 60, 100) + ev(24, 0xE0, 0, 0x60) + ev(24, 0xE0, 0, 0x20) + ev(24, 0xD0, 90)
controls += cc(0, 0, 1, 100) + ev(48, 0x80, 60, 0) + cc(0, 0, 64, 127) + note(0, 64, 80, 24)
controls += note(0, 67, 80, 24) + cc(48, 0, 64, 0) + cc(0, 0, 121, 0) + note(0, 72, 110, 48)
strings = ev(0, 0xC1, 48) + cc(0, 1, 7, 127) + bend_range(1, 2) + ev(0, 0x91, 55, 90)
strings += ev(96, 0xE1, 0x7F, 0x7F) + ev(96, 0x81, 55, 0)
write_gm("gm-controls", gm_song([controls + end, strings + end]))

drums = b""
for key in (35, 36, 38, 40, 42, 44, 46, 49, 51, 56, 60, 69, 75, 81):
    drums += note(9, key, 60 + key % 60, 12)
write_gm("gm-drums", gm_song([drums + ev(0, 0xC9, 25) + note(9, 38, 100, 12) + end]))

loop = note(0, 48, 90, 24) + marker(b"loopStart") + note(0, 60, 100, 24) + note(0, 64, 100, 24)
loop += marker(b"loopEnd") + note(0, 72, 90, 48)
write_gm("gm-loop", gm_song([loop + end]))
write_gm("gm-loop-cc111", gm_song([note(0, 50, 90, 24) + cc(0, 0, 111, 0) + note(0, 62, 90, 48) + end]))

gm_reset = ev(0, 0xF0, 5, 0x7E, 0x7F, 9, 1, 0xF7)
gs_reset = ev(0, 0xF0, 10, 0x41, 0x10, 0x42, 0x12, 0x40, 0, 0x7F, 0, 0x41, 0xF7)
xg_reset = ev(0, 0xF0, 8, 0x43, 0x10, 0x4C, 0, 0, 0x7E, 0, 0xF7)
reset = b""
for sysex in (gm_reset, gs_reset, xg_reset):
    reset += cc(0, 0, 7, 40) + bend_range(0, 12) + ev(0, 0xE0, 0, 0x70) + note(0, 60, 100, 24)
    reset += sysex + note(0, 60, 100, 24)
write_gm("gm-reset", gm_song([reset + end]))

# past 64 KiB: a text of 70,000 bytes, then notes the decoder reaches behind it
long_track = ev(0, 0xFF, 0x01) + vlq(70000) + b"x" * 70000 + note(0, 60, 100, 48) + note(0, 67, 100, 48)
write_gm("gm-long", gm_song([long_track + end]))

rmid = gm_song([controls + end])
write_gm("gm-rmid", b"RIFF" + struct.pack("<I", 12 + len(rmid)) + b"RMID" + b"data" + struct.pack("<I", len(rmid)) + rmid)
write_gm("gm-smpte", gm_song([note(0, 60, 100, 25) + note(0, 62, 100, 50) + end], division=0xE728))
cut = gm_song([controls + end, strings + end])
write_gm("gm-cut", cut[:len(cut) - 9])
EOF
python3 "$source_dir/bench/songs.py" dense "$work/songs/dense.mid" 8 5 3
cp "$source_dir/examples/demo.mid" "$work/songs/"
for file in "$source_dir"/fuzz/corpus/player/*; do
    cp "$file" "$work/songs/corpus-$(basename "$file" | cut -c1-8).mid"
done
for path in "$work"/songs/*.mid; do
    case $path in
    */corpus-*) ;;
    *) cp "$path" "$work/gm-songs/" ;; # the songs above, also with --gm
    esac
done

# run FOLDER NAME ARGS...: one run, its outputs kept under FOLDER/NAME.*
run() {
    local folder=$1 name=$2
    shift 2
    (cd "$work/$folder" && "$velkaro" "$@" >"$name.stdout" 2>"$name.stderr"; echo $? >"$name.code")
}

# as written
as_written() {
    local path base song
    for path in "$work"/songs/*.mid; do
        base=$(basename "$path" .mid)
        song=../songs/$base.mid # relative: messages that name it are the same in every run
        run out "$base-speaker" --screen text -o "$base-speaker.wav" --port-log "$base-speaker.ports" "$song"
        for core in nuked mame; do
            run out "$base-$core" --screen text -d fm --opl-core "$core" -o "$base-$core.wav" \
                --capture "$base-$core.vgm" --port-log "$base-$core.ports" "$song"
        done
        run out "$base-ansi" --screen ansi -d auto -o "$base-ansi.wav" "$song"
        run out "$base-skip" --screen text -d fm --skip-unknown -o "$base-skip.wav" "$song"
    done
}

general_midi() {
    local path base song
    for path in "$work"/gm-songs/*.mid; do
        base=$(basename "$path" .mid)
        song=../gm-songs/$base.mid
        run out-gm "$base-speaker" --gm --screen text -o "$base-speaker.wav" --port-log "$base-speaker.ports" "$song"
        for core in nuked mame; do
            run out-gm "$base-$core" --gm --screen text -d fm --opl-core "$core" -o "$base-$core.wav" \
                --capture "$base-$core.vgm" --port-log "$base-$core.ports" "$song"
        done
        run out-gm "$base-ansi" --gm --screen ansi -d auto -o "$base-ansi.wav" "$song"
    done
    run out-gm gm-loop-twice --gm --screen text -d fm --loop 2 -o gm-loop-twice.wav \
        --capture gm-loop-twice.vgm ../gm-songs/gm-loop.mid
}

# the two sets side by side: each is a run of small processes
[ "$mode" = --record-gm ] || as_written &
general_midi
wait

# compare NAME FOLDER SUMS: the folder's outputs against a baseline; sets $failed
failed=0
compare() {
    local name=$1 folder=$2 baseline=$3
    (cd "$work/$folder" && sha256sum -- * | sort -k 2) >"$work/$folder.sums"
    if [ ! -e "$baseline" ]; then
        echo "FAIL: no $name baseline: record it with --record-gm"
        failed=1
    elif diff "$baseline" "$work/$folder.sums" >"$work/$folder.diff"; then
        echo "byte-identical ($name): $(wc -l <"$baseline") outputs"
    else
        echo "FAIL: $name outputs differ from the baseline (< baseline, > now):"
        head -n 40 "$work/$folder.diff"
        failed=1
    fi
}

# record FOLDER SUMS
record() {
    (cd "$work/$1" && sha256sum -- * | sort -k 2) >"$2"
    echo "recorded $(wc -l <"$2") outputs in $2"
}

case $mode in
--record)
    record out "$sums"
    record out-gm "$gm_sums"
    ;;
--record-gm)
    record out-gm "$gm_sums"
    ;;
*)
    compare "as written" out "$sums"
    compare "--gm" out-gm "$gm_sums"
    exit $failed
    ;;
esac
