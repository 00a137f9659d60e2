#!/usr/bin/env bash
# Every single-song run's outputs, byte for byte, against a recorded
# baseline: the render (speaker, FM on both cores), the port log, the VGM
# capture, the final screen as text and with colours, standard error and the
# exit code, for the demo, the fuzzers' starting songs and a set of songs
# generated here (drums with snare and hi-hat, tempo changes, several
# programs, key pressure, an 8-note chord, system-exclusive and lyric events).
#   byte_identity.sh VELKARO SOURCE_DIR            compare with tests/byte_identity.sums
#   byte_identity.sh VELKARO SOURCE_DIR --record   write the baseline anew
# A change of sound on purpose re-records the baseline and says so.
set -u
velkaro=$(realpath "$1") # the runs below change folder
source_dir=$(realpath "$2")
mode=${3:-check}
sums=$source_dir/tests/byte_identity.sums
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_CONFIG_HOME=$work/config SDL_AUDIODRIVER=dummy

mkdir -p "$work/songs" "$work/out"
python3 - "$work/songs" "$source_dir/bench" <<'EOF'
import sys
folder = sys.argv[1]
sys.path.insert(0, sys.argv[2])
from songs import smf, vlq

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
EOF
python3 "$source_dir/bench/songs.py" dense "$work/songs/dense.mid" 8 5 3
cp "$source_dir/examples/demo.mid" "$work/songs/"
for file in "$source_dir"/fuzz/corpus/player/*; do
    cp "$file" "$work/songs/corpus-$(basename "$file" | cut -c1-8).mid"
done

# run NAME ARGS...: one run, its outputs kept under out/NAME.*
run() {
    local name=$1
    shift
    (cd "$work/out" && "$velkaro" "$@" >"$name.stdout" 2>"$name.stderr"; echo $? >"$name.code")
}

for path in "$work"/songs/*.mid; do
    base=$(basename "$path" .mid)
    song=../songs/$base.mid # relative: messages that name it are the same in every run
    run "$base-speaker" --screen text -o "$base-speaker.wav" --port-log "$base-speaker.ports" "$song"
    for core in nuked mame; do
        run "$base-$core" --screen text -d fm --opl-core "$core" -o "$base-$core.wav" \
            --capture "$base-$core.vgm" --port-log "$base-$core.ports" "$song"
    done
    run "$base-ansi" --screen ansi -d auto -o "$base-ansi.wav" "$song"
    run "$base-skip" --screen text -d fm --skip-unknown -o "$base-skip.wav" "$song"
done

(cd "$work/out" && sha256sum -- * | sort -k 2) >"$work/sums"
if [ "$mode" = --record ]; then
    cp "$work/sums" "$sums"
    echo "recorded $(wc -l <"$sums") outputs in $sums"
    exit 0
fi
if diff "$sums" "$work/sums" >"$work/diff"; then
    echo "byte-identical: $(wc -l <"$sums") outputs"
    exit 0
fi
echo "FAIL: outputs differ from the baseline (< baseline, > now):"
head -n 40 "$work/diff"
exit 1
