#!/usr/bin/env bash
# The benchmarks, printed as one table: each figure's min, median and max
# over the runs, and the target it is held to (met by the median).
# Usage: bench/run.sh BUILD_DIR [quick] [FUZZ_BUILD_DIR]   quick: one run of each, under a minute
set -eu
build=$(realpath "${1:-build}")
quick=${2:-}
fuzz_build=${3:-build-fuzz}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
session=velkaro-bench-$$
trap 'for s in $(tmux ls -F "#S" 2>/dev/null | grep "^$session-"); do tmux kill-session -t "$s"; done; rm -rf "$work"' EXIT
runs=5 songs=200 dense_s=320
# quick: a minute of the dense song, and the real-time plays side by side
[ -n "$quick" ] && runs=1 songs=30 dense_s=60
velkaro=$build/velkaro bench=$build/velkaro_bench
out=$work/figures.txt # "name value" lines, one per run
: >"$out"
say() { echo "$*" >&2; }

python3 "$here/songs.py" dense "$work/dense.mid" "$dense_s"
python3 "$here/songs.py" clock "$work/clock.mid"
python3 "$here/songs.py" big "$work/big.mid"
python3 "$here/songs.py" one "$work/one.mid"
cp "$here/../examples/demo.mid" "$work/demo.mid"

say "== in-process: render speed, and each sound source alone as its limit"
for song in demo dense; do
    "$bench" render "$work/$song.mid" "$runs" | sed "s/^/${song}_/" >>"$out"
done
# the live runs below play clock.mid at the live device's rate: their FM
# CPU target is that core's share on the same song at that rate
"$bench" render "$work/clock.mid" "$runs" 48000 | grep '_fm_nuked' | sed "s/^/clock48k_/" >>"$out"

# A few real songs from a Debian package (piano pieces of 1 to 2 minutes),
# fetched once into the build folder; the bench runs without them offline.
real_songs="06-Greensleeves 07-AmazingGrace 03-SkipToMyLoo 05-ScarboroughFair"
real=$build/bench-songs
if [ ! -s "$real/06-Greensleeves.mid" ]; then
    mkdir -p "$real/deb"
    (cd "$real/deb" && apt-get download pianobooster >/dev/null 2>&1 && dpkg-deb -x pianobooster_*.deb x) || true
    for name in $real_songs; do
        found=$(find "$real/deb/x" -name "$name.mid*" 2>/dev/null | head -1)
        case $found in
        *.gz) zcat "$found" >"$real/$name.mid" ;;
        ?*) cp "$found" "$real/$name.mid" ;;
        esac
    done
fi
peer_songs="demo dense"
for name in $real_songs; do
    [ -s "$real/$name.mid" ] || { say "$name: not found (no package download here); left out"; continue; }
    cp "$real/$name.mid" "$work/$name.mid"
    peer_songs="$peer_songs $name"
    "$bench" render "$work/$name.mid" "$runs" | grep '_fm_nuked' | sed "s/^/${name}_/" >>"$out"
done
echo "peer_songs $peer_songs" >"$work/peer_songs.txt"

say "== peers: TiMidity++ (-Ow) and FluidSynth (-F, its GM soundfont) render the same songs"
soundfont=/usr/share/sounds/sf2/FluidR3_GM.sf2
# peer NAME SONG COMMAND...: wall seconds of one whole-process render, RUNS times
peer() {
    local name=$1 song=$2
    shift 2
    command -v "$1" >/dev/null || { say "$1: not installed; its rows are left out"; return; }
    local start end
    for _ in $(seq "$runs"); do
        # bash's clock in microseconds: finer than time(1)'s 10 ms (our renders
        # take tens of them), and no date process inside the time
        start=${EPOCHREALTIME/[.,]/}
        "$@" >/dev/null 2>&1 </dev/null
        end=${EPOCHREALTIME/[.,]/}
        echo "peer_${song}_${name}_wall $(awk -v us=$((end - start)) 'BEGIN { print us / 1e6 }')" >>"$out"
    done
}
for song in $peer_songs; do
    peer speaker "$song" "$velkaro" --skip-unknown --screen none -o "$work/p.wav" "$work/$song.mid"
    peer fm "$song" "$velkaro" --skip-unknown -d fm --screen none -o "$work/p.wav" "$work/$song.mid"
    peer gm_fm "$song" "$velkaro" --gm -d fm --screen none -o "$work/p.wav" "$work/$song.mid"
    peer gm_fm_opl2 "$song" "$velkaro" --gm --chip opl2 -d fm --screen none -o "$work/p.wav" "$work/$song.mid"
    peer gm_fm_two_opl3 "$song" "$velkaro" --gm --chips 2 -d fm --screen none -o "$work/p.wav" "$work/$song.mid"
    peer timidity "$song" timidity -Ow -o "$work/p.wav" "$work/$song.mid"
    # the dense song sounds thousands of notes at once, far past any real song's
    # polyphony: FluidSynth takes minutes a minute of it, so it sits that one out
    [ "$song" = dense ] && continue
    peer fluidsynth "$song" fluidsynth -ni -q -r 44100 -F "$work/p.wav" "$soundfont" "$work/$song.mid"
done

say "== General MIDI voices on real songs: notes cut over 50 ms early, OPL2, OPL3 and two OPL3s, and their render times"
if ls /usr/share/games/simutrans/music/*.mid >/dev/null 2>&1; then
    mkdir -p "$work/voices"
    /usr/bin/python3 "$here/gm/voices.py" "$build" "$work/voices" >"$work/voices.txt"
    say "$(cat "$work/voices.txt")"
    awk '/^cut > 50 ms/ { gsub(/[%,;()]/, " "); print "gm_cut_opl2_median_pct " $7 "\ngm_cut_opl2_worst_pct " $9 "\ngm_cut_opl3_median_pct " $12 "\ngm_cut_opl3_worst_pct " $14 "\ngm_cut_two_opl3_median_pct " $18 "\ngm_cut_two_opl3_worst_pct " $20 }
         /^render time OPL3/ { gsub(/,/, " "); print "gm_render_opl3_over_opl2 " $8 "\ngm_render_opl3_over_opl2_worst_song " $13 }
         /^render time two OPL3s/ { gsub(/,/, " "); print "gm_render_two_opl3_over_opl2 " $9 "\ngm_render_two_opl3_over_opl2_worst_song " $14 }' \
        "$work/voices.txt" >>"$out"
else
    say "simutrans-data is not installed: the voices rows are left out"
fi

say "== a song's pan heard: each channel of real songs alone, its left and right energy against the file's pan"
if ls /usr/share/games/simutrans/music/*.mid >/dev/null 2>&1; then
    mkdir -p "$work/pan"
    /usr/bin/python3 "$here/gm/pan.py" "$build" "$work/pan" >"$work/pan.txt"
    say "$(cat "$work/pan.txt")"
    awk '/^pan heard/ { gsub(/[;,()]/, " "); print "gm_pan_channels_on_their_side " $3 "\ngm_pan_channels_scored " $5 \
         "\ngm_pan_centred_worst_lr_db " $17 "\ngm_pan_sided_least_lr_db " $24 }' "$work/pan.txt" >>"$out"
else
    say "simutrans-data is not installed: the pan rows are left out"
fi

say "== General MIDI's default bank beside FluidSynth: drums, programs, the drums' balance in real songs"
if [ -s "$soundfont" ] && command -v fluidsynth >/dev/null; then
    mkdir -p "$work/tone"
    tone_songs=0 # every song
    [ -n "$quick" ] && tone_songs=10
    /usr/bin/python3 "$here/gm/tone.py" "$build" "$work/tone" --songs "$tone_songs" >"$work/tone.txt"
    say "$(grep -vE '^[a-z0-9_]+ [-0-9.]+$' "$work/tone.txt")"
    grep -E '^[a-z0-9_]+ [-0-9.]+$' "$work/tone.txt" | sed 's/^/gm_tone_/' >>"$out"
else
    say "FluidSynth or its GM sound set is not installed: the default bank's rows are left out"
fi

say "== start-up: a whole render of an empty song, beside the renders above"
bash "$here/render_speed.sh" "$build" --startup $((runs * 10)) >>"$out"

say "== a batch: $((songs * 5)) songs into a folder at --jobs 1, 2, 4 and 8, and its cost per song"
bash "$here/batch.sh" "$build" $((songs * 5)) 1 >>"$out" # one run: 1,000 songs four times over

say "== in-process: decoder, load_song"
"$bench" decode "$work/dense.mid" "$runs" >>"$out"
"$bench" load "$work/big.mid" "$((runs * 20))" >>"$out"

say "== in-process: a seek to the middle of a song of 5 minutes (--gm, FM)"
# simutrans-data's longest song, where that package is installed
seek_song=/usr/share/games/simutrans/music/42-Stranger-Echoes.mid
if [ -s "$seek_song" ]; then
    "$bench" seek "$seek_song" "$((runs * 4))" >>"$out"
else
    say "$seek_song: not found; the seek row is left out"
fi

say "== whole process: memory, --capture and --port-log"
echo "big_file_mib $(stat -c %s "$work/big.mid" | awk '{ print $1 / 1048576 }')" >>"$out"
# timed NAME ARGS...: the player as a whole process, RUNS times: cpu, wall and max RSS
timed() {
    local name=$1
    shift
    for _ in $(seq "$runs"); do
        /usr/bin/time -f "%U %S %e %M" -o "$work/time.txt" "$velkaro" "$@" >/dev/null 2>&1 </dev/null
        awk -v n="$name" '{ printf "%s_cpu %.3f\n%s_wall %.3f\n%s_rss %.1f\n", n, $1 + $2, n, $3, n, $4 / 1024 }' \
            "$work/time.txt" >>"$out"
    done
}
timed one --render "$work/o.wav" --screen none "$work/one.mid"
timed big --render "$work/o.wav" --screen none "$work/big.mid"
timed dense_fm --device fm --render "$work/o.wav" --screen none "$work/dense.mid"
timed demo_fm --device fm --render "$work/o.wav" --screen none "$work/demo.mid"
timed demo_capture --device fm --capture "$work/o.vgm" --render "$work/o.wav" --screen none "$work/demo.mid"
timed demo_portlog --device fm --port-log "$work/o.log" --render "$work/o.wav" --screen none "$work/demo.mid"

say "== memory: renders of a flood at one instant (bends, notes; 4, 16, 64 MiB), FM and speaker, with and without --gm"
for mib in 4 16 64; do
    for kind in bends notes; do
        python3 "$here/songs.py" flood "$work/flood.mid" "$mib" "$kind"
        echo "flood_${kind}${mib}_mib $(stat -c %s "$work/flood.mid" | awk '{ print $1 / 1048576 }')" >>"$out"
        for device in fm speaker; do
            # once each: the peak is the song's bytes and what the queue's bound leaves, run after run
            runs=1 timed "flood_${kind}${mib}_${device}" --device "$device" --render "$work/o.wav" --screen none "$work/flood.mid"
            runs=1 timed "flood_${kind}${mib}_${device}_gm" --gm --device "$device" --render "$work/o.wav" --screen none "$work/flood.mid"
        done
        # the capture beside it writes as it goes (107 MB of VGM here); the port log
        # does too, but a flood's is gigabytes of text
        if [ "$mib$kind" = 16notes ]; then
            runs=1 timed flood_notes16_fm_capture --device fm --capture "$work/o.vgm" --render "$work/o.wav" \
                --screen none "$work/flood.mid"
        fi
    done
done
rm -f "$work/flood.mid" "$work/o.vgm"

say "== a song of 65,535 tracks of one note each beside the same notes on one track (--gm, FM)"
python3 "$here/songs.py" tracks "$work/tracks.mid" 65535
python3 "$here/songs.py" tracks "$work/tracks_one.mid" 65535 one
timed many_tracks --gm -d fm --render "$work/o.wav" --screen none "$work/tracks.mid"
timed many_tracks_one --gm -d fm --render "$work/o.wav" --screen none "$work/tracks_one.mid"

say "== a list of 1,000,000 songs (--files-from): read, and planned into a folder"
python3 -c 'import sys
with open(sys.argv[1], "w") as f:
    for i in range(1000000):
        f.write(f"collection/set-{i // 1000:04d}/song {i:07d}.mid\n")' "$work/list.txt"
mkdir -p "$work/list-out"
for _ in $(seq "$runs"); do
    "$build/file_list_bench" "$work/list.txt" "$work/list-out" >>"$out"
done

say "== real time: CPU share and waits of a 10 s song, headless and in tmux"
# trace_run NAME DEVICE_ARGS...: one headless play, its wait trace, a bare sleep loop beside it
trace_run() {
    local name=$1
    shift
    "$bench" sleep 1000 10 | sed "s/^/${name}_/" >>"$out" &
    local sleeper=$! start
    start=$(date +%s%N)
    SDL_AUDIODRIVER=dummy VELKARO_WAIT_TRACE=$work/trace_$name.txt \
        /usr/bin/time -f "%U %S %e" -o "$work/time_$name.txt" "$velkaro" "$@" --screen none "$work/clock.mid" >/dev/null 2>&1 </dev/null
    wait $sleeper
    awk -v n="$name" '{ printf "%s_cpu_share %.3f\n", n, ($1 + $2) * 100 / $3 }' "$work/time_$name.txt" >>"$out"
    echo "start $start" >>"$work/trace_$name.txt"
}
# the same inside an 80x50 tmux with the full-screen presenter; a key ends it
tmux_run() {
    local name=$1
    shift
    "$bench" sleep 1000 10 | sed "s/^/${name}_/" >>"$out" &
    local sleeper=$!
    rm -f "$work/time_$name.txt"
    tmux new-session -d -s "$session-$name" -x 80 -y 50 \
        "date +%s%N >$work/start_$name.txt; SDL_AUDIODRIVER=dummy VELKARO_WAIT_TRACE=$work/trace_$name.txt /usr/bin/time -f '%U %S %e' -o $work/time_$name.txt $velkaro $* $work/clock.mid"
    until tmux capture-pane -p -t "$session-$name" 2>/dev/null | grep -q "^00:00:10.000"; do sleep 0.02; done
    tmux send-keys -t "$session-$name" x
    until [ -s "$work/time_$name.txt" ]; do sleep 0.02; done
    wait $sleeper
    tmux kill-session -t "$session-$name" 2>/dev/null || true
    awk -v n="$name" '{ printf "%s_cpu_share %.3f\n", n, ($1 + $2) * 100 / $3 }' "$work/time_$name.txt" >>"$out"
    echo "start $(cat "$work/start_$name.txt")" >>"$work/trace_$name.txt"
}
plays() {
    trace_run headless_noaudio --no-audio
    trace_run headless_speaker --device speaker
    trace_run headless_fm --device fm
    tmux_run tmux_noaudio --no-audio
    tmux_run tmux_speaker --device speaker
    tmux_run tmux_fm --device fm
}
if [ -n "$quick" ]; then # lines of one run each, appended whole
    trace_run headless_noaudio --no-audio & trace_run headless_speaker --device speaker &
    trace_run headless_fm --device fm & tmux_run tmux_noaudio --no-audio &
    tmux_run tmux_speaker --device speaker & tmux_run tmux_fm --device fm &
    wait
else
    for _ in $(seq "$runs"); do plays; done
fi
python3 "$here/table.py" traces "$work"/trace_*.txt >>"$out"

say "== a collection rendered in parallel, one process per file"
python3 "$here/songs.py" collection "$work/songs" "$songs"
first=$(ls "$work"/songs/*.mid | head -1)
for _ in $(seq "$runs"); do
    /usr/bin/time -f "%e" -o "$work/time.txt" "$velkaro" --device fm --render "$work/one.wav" --screen none "$first" >/dev/null 2>&1
    echo "single_file_s $(cat "$work/time.txt")" >>"$out"
done
start=$(date +%s%N)
ls "$work"/songs/*.mid | xargs -P"$(nproc)" -I{} "$velkaro" --device fm --render {}.wav --screen none {} >/dev/null 2>&1
echo "collection_files_per_min $(awk -v n="$songs" -v ns=$(($(date +%s%N) - start)) 'BEGIN { print n * 60e9 / ns }')" >>"$out"
echo "cores $(nproc)" >>"$out"

say "== fuzzing speed: executions per second from the starting songs, timed around a fixed number of runs"
for target in fuzz_loader fuzz_player; do
    [ -x "$fuzz_build/$target" ] || { say "$target: not built (make fuzz-build)"; continue; }
    corpus=player fuzz_runs=30000
    [ "$target" = fuzz_loader ] && corpus=loader fuzz_runs=100000
    [ -n "$quick" ] && fuzz_runs=$((fuzz_runs / 5))
    # new inputs go to the scratch folder, never into the committed songs
    mkdir -p "$work/$target"
    start=$(date +%s%N)
    "$fuzz_build/$target" -runs=$fuzz_runs "$work/$target" "$here/../fuzz/corpus/$corpus" >/dev/null 2>&1
    awk -v t="$target" -v n=$fuzz_runs -v ns=$(($(date +%s%N) - start)) \
        'BEGIN { printf "%s_exec_per_s %.0f\n", t, n * 1e9 / ns }' >>"$out"
done

say "== the web page in headless Chromium: render speed, real-time play, the site's size"
web_build=${WEB_BUILD:-$here/../build-web}
if [ -f "$web_build/site/velkaro.wasm" ]; then
    WEB_BENCH_RUNS=$runs bash "$here/../tests/web/run.sh" "$web_build" "$velkaro" bench >>"$out"
    # what a browser downloads to play: both modules and the scripts, each gzipped
    site_bytes=0
    for file in velkaro.wasm velkaro_synth.wasm velkaro.js "$web_build"/site/velkaro_*.js; do
        site_bytes=$((site_bytes + $(gzip -9c "$web_build/site/${file##*/}" | wc -c)))
    done
    echo "web_site_gzip_kib $(awk -v b=$site_bytes 'BEGIN { print b / 1024 }')" >>"$out"
else
    say "the web page: not built (make web)"
fi

python3 "$here/table.py" table "$out" "$work/peer_songs.txt"
