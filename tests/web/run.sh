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
# and two damaged files
songs=$web_build/test/songs
rm -rf "$songs" && mkdir -p "$songs"
cp "$source_dir/examples/demo.mid" "$songs/demo.mid"
python3 "$source_dir/bench/songs.py" dense "$songs/dense.mid" 20 8
python3 "$source_dir/bench/songs.py" clock "$songs/clock.mid"
python3 "$here/many_tracks.py" "$songs/tracks.mid"
python3 "$here/loud_chord.py" "$songs/chord.mid"
python3 "$here/gm_song.py" "$songs/gm.mid"
head -c 300 "$source_dir/examples/demo.mid" >"$songs/damaged.mid"
echo "not a song" >"$songs/text.mid"
script=browser_test.js
[ "${3:-}" = bench ] && script=browser_bench.js
mkdir -p "$web_build/test"
NODE_PATH=$node_dir/node_modules node "$here/$script" "$web_build/site" "$velkaro" "$songs" "$web_build/test" |
    tee "$web_build/test/results.log"
