#!/usr/bin/env bash
# A render of many songs into a folder as a batch: the files and manifest
# lines the same for 1 and 4 jobs, every manifest line whole and true to
# the files, a batch killed at several moments (the whole group, or the
# parent alone) and resumed equal to one never stopped, a worker killed
# mid-song costing that song alone, shards joined equal to one batch, a
# torn last line dropped, SIGTERM leaving no temporary file.
#   batch_render.sh VELKARO SOURCE_DIR
set -u
velkaro=$(realpath "$1")
source_dir=$(realpath "$2")
command -v python3 >/dev/null || { echo "python3 is missing"; exit 77; }
work=$(mktemp -d)
trap '[ -n "${KEEP_WORK:-}" ] || rm -rf "$work"' EXIT
export XDG_CONFIG_HOME=$work/config SDL_AUDIODRIVER=dummy
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# 40 generated songs, real ones when installed, and damaged copies: cut in
# half, empty, not MIDI at all; names with a quote and bytes that are not UTF-8
songs=$work/songs
python3 "$source_dir/bench/songs.py" collection "$songs" 60 60
for real in /usr/share/games/simutrans/music/{19-Rockin-trucker,32-incidental-skies}.mid; do
    [ -f "$real" ] && cp "$real" "$songs/real-${real##*/}"
done
for i in 03 11 27; do
    head -c "$(($(stat -c %s "$songs/song0$i.mid") / 2))" "$songs/song0$i.mid" >"$songs/cut-$i.mid"
done
: >"$songs/empty.mid"
echo "not a song" >"$songs/text.mid"
cp "$songs/song005.mid" "$songs/we\"ird"$'\xe9\xff'".mid"
song_count=$(ls "$songs" | wc -l)
options=(--gm --rate 8000 --screen none) # small files: the test writes many

# run FOLDER ARGS...: the batch run from FOLDER, its outputs in FOLDER/out
run() {
    local folder=$1
    shift
    mkdir -p "$folder/out"
    (cd "$folder" && "$velkaro" "${options[@]}" --render out --manifest m.jsonl "$@" ../songs/*.mid \
        >stdout.txt 2>stderr.txt; echo $? >code.txt)
}
sums() { (cd "$1/out" && find . -type f -print0 | sort -z | xargs -0 sha256sum); }
# the manifest's lines without their wall time; sorted (a line starts with its input)
unclocked() { sed 's/,"wall_ms":[0-9]*}$/}/' "$@"; }
lines() { unclocked "$1" | LC_ALL=C sort; }
temporaries() { find "$1" -name '.*.velkaro-*' | wc -l; }
# processes of a session still running (an orphan's zombie waits for whoever reaps it)
running_in() { ps -o stat= -s "$1" | grep -vc '^Z'; }

run "$work/one" --jobs 1
run "$work/four" --jobs 4
[ "$(cat "$work/one/code.txt")" = 1 ] || fail "the damaged songs fail the batch: exit $(cat "$work/one/code.txt")"
[ "$(sums "$work/one")" = "$(sums "$work/four")" ] || fail "--jobs 1 and --jobs 4 wrote different files"
[ "$(unclocked "$work/one/m.jsonl")" = "$(unclocked "$work/four/m.jsonl")" ] ||
    fail "--jobs 1 and --jobs 4 manifests differ (wall time aside, in the list's order)"
# what the songs said, without the progress lines a log gets every 10 s
said() { grep -vE '^velkaro: [0-9]+ of [0-9]+ songs, ' "$1"; }
[ "$(said "$work/one/stderr.txt")" = "$(said "$work/four/stderr.txt")" ] ||
    fail "--jobs 4 says other things on stderr than --jobs 1: $(diff <(said "$work/one/stderr.txt") <(said "$work/four/stderr.txt"))"
grep -q "^velkaro: $song_count songs: $((song_count - 2)) written, 2 failed, 0 stopped early\$" "$work/one/stderr.txt" ||
    fail "the count: $(tail -1 "$work/one/stderr.txt")"

# every line parses and says what is on disk
python3 - "$work/one" "$songs" <<'PY' || fail "the manifest does not say what was written"
import hashlib, json, os, sys
folder, songs = sys.argv[1], sys.argv[2]
raw = open(os.path.join(folder, "m.jsonl"), "rb").read()
assert raw.endswith(b"\n"), "the last line is not whole"
listed = sorted(os.fsencode(os.path.join("../songs", name)) for name in os.listdir(songs))
seen, outcomes = [], {}
for line in raw.decode("utf-8").splitlines():
    entry = json.loads(line)
    path = entry["input"].encode("utf-8", "surrogateescape")
    seen.append(path)
    data = open(os.path.join(os.fsencode(folder), path), "rb").read()
    assert entry["input_sha256"] == hashlib.sha256(data).hexdigest(), path
    outcomes[entry["outcome"]] = outcomes.get(entry["outcome"], 0) + 1
    if entry["outcome"] == "failed":
        assert entry["error"] and entry["outputs"] == [], line
        continue
    assert entry["length_ms"] > 0 and len(entry["outputs"]) == 1, line
    for output in entry["outputs"]:
        written = open(os.path.join(os.fsencode(folder), output["path"].encode("utf-8", "surrogateescape")), "rb").read()
        assert output["size"] == len(written) and output["sha256"] == hashlib.sha256(written).hexdigest(), output
assert seen == listed, "one line per song, in the list's order"
assert outcomes.get("failed") == 2, outcomes  # empty, not MIDI; a cut file plays what it holds
assert sum(1 for line in raw.splitlines() if b'"written"' in line and b'"notices":[]' not in line) >= 3, "cut files say where"
weird = [p for p in seen if b"\xe9\xff" in p]
assert len(weird) == 1 and b'ird\\udce9\\udcff.mid"' in raw, "bytes that are no UTF-8 are \\udcXX"
PY

# killed outright at several moments (the whole group, or the parent alone)
# and resumed, perhaps killed again: the same files and lines, no temporary file
moment=0
for kill in group:0.05 group:0.2 parent:0.3 group:0.45 group:0.1+0.15; do
    moment=$((moment + 1))
    folder=$work/killed$moment
    mkdir -p "$folder/out"
    target=${kill%%:*} delays=${kill#*:}
    for delay in ${delays//+/ } end; do
        resume=()
        [ -f "$folder/m.jsonl" ] && resume=(--resume)
        if [ "$delay" = end ]; then
            run "$folder" --jobs 4 "${resume[@]}"
            break
        fi
        (cd "$folder" && exec setsid "$velkaro" "${options[@]}" --render out --manifest m.jsonl --jobs 4 \
            "${resume[@]}" ../songs/*.mid >/dev/null 2>&1) &
        pid=$!
        sleep "$delay"
        if [ "$target" = group ]; then kill -KILL -- "-$pid" 2>/dev/null; else kill -KILL "$pid"; fi
        wait "$pid" 2>/dev/null
        for _ in $(seq 50); do # the parent's workers end on its death
            [ "$(running_in "$pid")" = 0 ] && break
            sleep 0.02
        done
        [ "$(running_in "$pid")" = 0 ] || fail "killed ($kill): workers still run after their parent"
    done
    [ "$(sums "$folder")" = "$(sums "$work/one")" ] || fail "killed ($kill) and resumed: other files:" \
        "$(diff <(sums "$folder") <(sums "$work/one"))"
    [ "$(lines "$folder/m.jsonl")" = "$(lines "$work/one/m.jsonl")" ] || fail "killed ($kill) and resumed: other lines"
    [ "$(temporaries "$folder")" = 0 ] || fail "killed ($kill) and resumed: temporary files left"
done

# resuming passes over a song only when its input, its file and its size are as recorded
mkdir -p "$work/changed/songs" "$work/changed/out"
cp "$songs"/song00[0-4].mid "$work/changed/songs/"
(cd "$work/changed" && "$velkaro" "${options[@]}" --render out --manifest m.jsonl songs/*.mid >/dev/null 2>&1)
find "$work/changed/out" -type f -exec touch -d 2000-01-01 {} +
cp "$songs/song009.mid" "$work/changed/songs/song001.mid" # another song under the same name
rm "$work/changed/out/song002.wav"                         # a file gone
truncate -s -2 "$work/changed/out/song003.wav"             # a file cut short
(cd "$work/changed" && "$velkaro" "${options[@]}" --render out --manifest m.jsonl --resume songs/*.mid >/dev/null 2>&1)
again=$(find "$work/changed/out" -type f -newermt 2001-01-01 -printf '%f\n' | sort | tr '\n' ' ')
[ "$again" = "song001.wav song002.wav song003.wav " ] || fail "resuming rendered again: $again"
cmp -s "$work/changed/out/song001.wav" "$work/one/out/song009.wav" || fail "a changed input's render is not its new song's"
python3 - "$work/changed" <<'PY' || fail "resuming: the lines do not follow the new files"
import hashlib, json, sys
entries = sorted((json.loads(line) for line in open(sys.argv[1] + "/m.jsonl")), key=lambda e: e["input"])
assert len(entries) == 5, entries
for e in entries:
    data = open("%s/%s" % (sys.argv[1], e["input"]), "rb").read()
    assert e["input_sha256"] == hashlib.sha256(data).hexdigest(), e["input"]
PY

# a worker killed mid-song: that song fails, the others are written
mkdir -p "$work/worker/songs" "$work/worker/out"
python3 "$source_dir/bench/songs.py" dense "$work/worker/songs/a-long.mid" 120
cp "$songs"/song00[0-2].mid "$work/worker/songs/"
(cd "$work/worker" && exec "$velkaro" --device fm --screen none --render out --manifest m.jsonl --jobs 1 songs/*.mid \
    >/dev/null 2>stderr.txt) &
parent=$!
for _ in $(seq 100); do
    worker=$(pgrep -P "$parent" | head -1)
    [ -n "$worker" ] && break
    sleep 0.02
done
sleep 0.3
kill -KILL "$worker" 2>/dev/null
wait "$parent"
[ $? = 1 ] || fail "a killed worker fails the batch as a failed song does"
python3 - "$work/worker/m.jsonl" <<'PY' || fail "a killed worker: not one failed line and three written"
import json, sys
entries = [json.loads(line) for line in open(sys.argv[1])]
assert [e["outcome"] for e in entries] == ["failed", "written", "written", "written"], entries
assert "signal 9" in entries[0]["error"], entries[0]
PY
grep -q "^velkaro: songs/a-long.mid: the worker was ended by signal 9" "$work/worker/stderr.txt" ||
    fail "a killed worker's song is not told at once: $(cat "$work/worker/stderr.txt")"
[ "$(temporaries "$work/worker")" = 0 ] || fail "a killed worker's temporary file was left"
[ -z "$(find "$work/worker/out" -name a-long.wav)" ] || fail "a killed worker's song has a file"

# a slow first song: the songs after it wait to be told holding no descriptor (here 40 at most)
rm -rf "$work/worker/out" && mkdir "$work/worker/out" "$work/worker/many"
python3 "$source_dir/bench/songs.py" one "$work/worker/many/t00.mid"
for i in $(seq 1 29); do cp "$work/worker/many/t00.mid" "$work/worker/many/t$i.mid"; done
(ulimit -n 40 && cd "$work/worker" && "$velkaro" --device fm --screen none --render out --jobs 2 songs/a-long.mid \
    many/*.mid >/dev/null 2>stderr.txt)
[ $? = 0 ] && [ "$(find "$work/worker/out" -type f | wc -l)" = 31 ] ||
    fail "behind a slow song the batch ran out of descriptors: $(tail -2 "$work/worker/stderr.txt")"

# the parent killed outright mid-song: its worker ends with it, taking its temporary file
rm -rf "$work/worker/out" "$work/worker/m.jsonl" && mkdir "$work/worker/out"
(cd "$work/worker" && exec setsid "$velkaro" --device fm --screen none --render out --jobs 1 songs/a-long.mid \
    >/dev/null 2>&1) &
parent=$!
sleep 0.3
kill -KILL "$parent"
wait "$parent" 2>/dev/null
sleep 0.3
[ "$(running_in "$parent")" = 0 ] || fail "a worker renders on after its parent was killed"
[ "$(temporaries "$work/worker")" = 0 ] || fail "a killed parent's worker left its temporary file"

# three shards into one folder, a manifest each: joined, one batch's
for k in 1 2 3; do
    mkdir -p "$work/shards/out"
    (cd "$work/shards" && "$velkaro" "${options[@]}" --render out --manifest "m$k.jsonl" --shard "$k/3" \
        ../songs/*.mid >/dev/null 2>&1)
done
[ "$(sums "$work/shards")" = "$(sums "$work/one")" ] || fail "the shards wrote other files than one batch"
[ "$(unclocked "$work"/shards/m?.jsonl | LC_ALL=C sort)" = "$(lines "$work/one/m.jsonl")" ] ||
    fail "the shards' manifests joined are not one batch's"
[ "$(wc -l <"$work/shards/m2.jsonl")" = $(((song_count + 1) / 3)) ] || fail "shard 2 of 3 holds songs 1, 4, 7, ..."

# a torn last line: dropped with a notice, its song rendered again, the other lines kept as they were
mkdir -p "$work/torn"
cp -r "$work/one/out" "$work/torn/"
find "$work/torn/out" -type f -exec touch -d 2000-01-01 {} +
head -c -20 "$work/one/m.jsonl" >"$work/torn/m.jsonl"
# beside them, a killed run's temporary file of a target (removed), and files it did not make (kept)
: >"$work/torn/out/.song000.wav.velkaro-Ab12Cd"
: >"$work/torn/out/.other.wav.velkaro-Ab12Cd"
: >"$work/torn/out/.song000.wav.XYZ123"
: >"$work/torn/out/song000.wav.velkaro-Ab12Cd"
: >"$work/torn/.m.jsonl.velkaro-Ab12Cd" # a rewrite of the manifest cut short
run "$work/torn" --resume
[ ! -e "$work/torn/out/.song000.wav.velkaro-Ab12Cd" ] || fail "resuming left a killed run's temporary file"
[ ! -e "$work/torn/.m.jsonl.velkaro-Ab12Cd" ] || fail "resuming left a manifest rewrite's temporary file"
for other in .other.wav.velkaro-Ab12Cd .song000.wav.XYZ123 song000.wav.velkaro-Ab12Cd; do
    [ -e "$work/torn/out/$other" ] || fail "resuming removed $other, which it did not make"
    rm -f "$work/torn/out/$other"
done
grep -q "not a whole manifest line; dropped" "$work/torn/stderr.txt" || fail "a torn line is not told"
[ "$(lines "$work/torn/m.jsonl")" = "$(lines "$work/one/m.jsonl")" ] || fail "a torn line: other lines after resuming"
# every song written but the torn line's is passed over (its file untouched), its line kept whole, wall time too
untouched=$(find "$work/torn/out" -type f ! -newermt 2001-01-01 | wc -l)
[ "$untouched" = $((song_count - 3)) ] || fail "resuming rendered again $((song_count - 2 - untouched)) songs, not 1"
kept=$(LC_ALL=C comm -12 <(grep '"written"' "$work/one/m.jsonl" | LC_ALL=C sort) \
    <(grep '"written"' "$work/torn/m.jsonl" | LC_ALL=C sort) | wc -l)
[ "$kept" -ge $((song_count - 3)) ] || fail "resuming kept $kept lines as they were, not $((song_count - 3))"

# SIGTERM to the parent, Ctrl-C's SIGINT to the whole group: the workers
# end, no temporary file, every line whole
for stop in TERM:143 INT:255; do
    sig=${stop%:*} expected=${stop#*:} folder=$work/stop-$sig
    mkdir -p "$folder/out"
    (cd "$folder" && exec setsid "$velkaro" "${options[@]}" --render out --manifest m.jsonl --jobs 4 ../songs/*.mid \
        >/dev/null 2>&1) &
    pid=$!
    for _ in $(seq 250); do # mid-batch: once the first lines are written
        [ "$(cat "$folder/m.jsonl" 2>/dev/null | wc -l)" -ge 2 ] && break
        sleep 0.02
    done
    if [ "$sig" = INT ]; then kill -INT -- "-$pid"; else kill -TERM "$pid"; fi
    wait "$pid"
    code=$?
    [ "$code" = "$expected" ] || [ "$code" = 1 ] || fail "SIG$sig: exit $code" # 1: it had ended already
    [ "$(temporaries "$folder")" = 0 ] || fail "SIG$sig left temporary files"
    python3 -c 'import json, sys; [json.loads(l) for l in open(sys.argv[1])]' "$folder/m.jsonl" ||
        fail "SIG$sig: a line not whole"
done

# a song that clips: its line counts the samples its notice counts; standard input is "-", its hash null
mkdir -p "$work/clip/out"
(cd "$work/clip" && "$velkaro" --gm --device fm --rate 8000 --screen none --gain 20 --render out --manifest m.jsonl \
    ../songs/song000.mid - <"$songs/song001.mid" >/dev/null 2>&1)
python3 - "$work/clip/m.jsonl" <<'PY' || fail "clipped samples or standard input not as said"
import json, re, sys
first, second = [json.loads(line) for line in open(sys.argv[1])]
said = [n for n in first["notices"] if "clipped at full scale" in n]
assert first["clipped_samples"] > 0 and said, first
assert int(re.match(r"(\d+) samples? clipped", said[0]).group(1)) == first["clipped_samples"], first
assert second["input"] == "-" and second["input_sha256"] is None and second["outputs"][0]["path"] == "out/stdin.wav", second
PY

# part of a list, resuming and workers need what they are for
for bad in "--shard 0/3" "--shard 4/3" "--shard 1/0" "--shard 2" "--shard 1/x" "--jobs 0" "--resume --manifest m.jsonl" \
    "--render out --resume" "--render - --manifest m.jsonl"; do
    args=($bad)
    [[ $bad == *--render* ]] || args+=(--render "$work/one/out")
    [[ $bad == *resume* && $bad != *--render* ]] && args=($bad)
    err=$("$velkaro" --screen none "${args[@]}" "$songs/song000.mid" 2>&1 >/dev/null)
    [ $? = 2 ] && [ "$(printf '%s\n' "$err" | wc -l)" = 1 ] || fail "$bad: not one usage error line: $err"
done

[ "$failures" = 0 ] && echo "batch: all checks passed"
exit $((failures > 0))
