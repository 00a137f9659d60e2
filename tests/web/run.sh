#!/usr/bin/env bash
# The web page's browser tests: puppeteer-core from npm (into WEB_BUILD/node,
# once; it drives Debian's Chromium and downloads no browser), the songs,
# then the tests against the terminal player.
#   run.sh WEB_BUILD VELKARO [bench]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
web_build=$(realpath -m "$1")
velkaro=$(realpath "$2")
node_dir=$web_build/node
if ! cmp -s "$here/package.json" "$node_dir/package.json" || [ ! -d "$node_dir/node_modules/puppeteer-core" ]; then
    rm -rf "$node_dir" && mkdir -p "$node_dir"
    cp "$here/package.json" "$node_dir/package.json"
    (cd "$node_dir" && PUPPETEER_SKIP_DOWNLOAD=1 npm install --no-audit --no-fund --loglevel=error >/dev/null)
fi
# the songs: the demo, the bench's kinds, more tracks than the screen has
# rows for, a chord that clips at a high gain, a song for General MIDI,
# a 30-minute song, a 3-minute one with a loop, a 61-minute one, one that
# stops at an unknown event, the demo under a name with a percent sign,
# and two damaged files
songs=$web_build/test/songs
rm -rf "$songs" && mkdir -p "$songs"
cp "$source_dir/examples/demo.mid" "$songs/demo.mid"
python3 "$source_dir/bench/songs.py" dense "$songs/dense.mid" 20 8
python3 "$source_dir/bench/songs.py" clock "$songs/clock.mid"
python3 "$here/many_tracks.py" "$songs/tracks.mid"
python3 "$here/loud_chord.py" "$songs/chord.mid"
python3 "$here/gm_song.py" "$songs/gm.mid"
python3 "$here/gm_song.py" "$songs/gm-loop.mid" loop
python3 "$here/long_song.py" "$songs/long.mid" 30
python3 "$here/long_song.py" "$songs/long-loop.mid" 3 loop
python3 "$here/long_song.py" "$songs/hours.mid" 61
python3 "$here/long_song.py" "$songs/stops.mid" 0.3 5
cp "$source_dir/examples/demo.mid" "$songs/50%off.mid" # a name that a link writes escaped
head -c 300 "$source_dir/examples/demo.mid" >"$songs/damaged.mid"
echo "not a song" >"$songs/text.mid"
scripts="browser_test.js browser_use_test.js browser_render_test.js browser_list_render_test.js browser_steer_test.js browser_reload_test.js
         browser_chip_bank_test.js browser_layout_test.js browser_first_visit_test.js browser_offline_test.js
         browser_reader_test.js browser_look_test.js browser_limit_test.js browser_seek_focus_test.js"
[ "${3:-}" = bench ] && scripts=browser_bench.js
mkdir -p "$web_build/test"
: >"$web_build/test/results.log"
failed=0
for script in $scripts; do
    NODE_PATH=$node_dir/node_modules node "$here/$script" "$web_build/site" "$velkaro" "$songs" "$web_build/test" |
        tee -a "$web_build/test/results.log" || failed=1
done
exit $failed
