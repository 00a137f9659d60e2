#!/usr/bin/env bash
# The whole suite under load: ctest of the release build (build/) and of the
# sanitizer build (build-asan/, configured as `make test-asan` does) five
# times in a row each, while stress-ng keeps every core busy. A check that
# races the player or the terminal shows up here long before it does in CI.
#   bash tests/stress.sh          from the source folder; takes a while
#   STRESS_RUNS=N bash tests/stress.sh
#   STRESS_CPUS=0-3 bash tests/stress.sh   the load and the tests on those cores
#                                          only, twice as many busy loops as cores
#                                          (a shared machine keeps its other cores)
# Prints "release: N of 5 passed" and "asan: N of 5 passed" and exits non-zero
# if any run failed; each run's ctest output is kept as BUILD/stress-K.log.
# Not a ctest test itself (it runs ctest), so it takes no arguments: when
# given some, as ctest gives its tests, it refuses.
set -u
if [ $# -ne 0 ]; then
    echo "usage: bash tests/stress.sh (run by hand, not by ctest)" >&2
    exit 2
fi
cd "$(dirname "$0")/.." || exit 2
runs=${STRESS_RUNS:-5}
jobs=$(nproc)
pin=()
if [ -n "${STRESS_CPUS:-}" ]; then
    pin=(taskset -c "$STRESS_CPUS")
    jobs=$((2 * $("${pin[@]}" nproc)))
fi
# a test that hangs fails after this long instead of holding the run for
# ctest's 25 minutes (the longest takes some 2 minutes under load)
timeout_s=${STRESS_TIMEOUT:-600}
sudo=$([ "$(id -u)" = 0 ] || echo sudo)

if ! command -v stress-ng >/dev/null; then
    echo "Installing: stress-ng"
    $sudo apt-get update -qq &&
        DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq stress-ng >/dev/null ||
        { echo "stress.sh: could not install stress-ng" >&2; exit 2; }
fi

# both trees up to date first, so the load is on the tests, not the compiler
make build test-deps || exit 2
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELKARO_SANITIZE=ON >/dev/null &&
    cmake --build build-asan -j "$jobs" || exit 2

stress_pid=
trap '[ -n "$stress_pid" ] && kill "$stress_pid" 2>/dev/null; wait 2>/dev/null' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
"${pin[@]}" stress-ng --cpu "$jobs" --quiet &
stress_pid=$!
sleep 1
kill -0 "$stress_pid" 2>/dev/null || { echo "stress.sh: stress-ng did not start" >&2; exit 2; }

# suite NAME DIR [ENV...]: ctest in DIR $runs times; sets $passed
suite() {
    local name=$1 dir=$2 run log
    shift 2
    passed=0
    for run in $(seq "$runs"); do
        log=$dir/stress-$run.log
        # the CMake glob may still list this script: it must not run itself
        if (cd "$dir" && env "$@" "${pin[@]}" ctest --output-on-failure -j "$jobs" --timeout "$timeout_s" \
            -E '^stress$') >"$log" 2>&1; then
            passed=$((passed + 1))
            echo "$name run $run: passed ($(grep -h 'Total Test time' "$log" | sed 's/.*= *//'))"
        else
            echo "$name run $run: FAILED (log: $log)"
            sed -n '/tests FAILED:/,$p' "$log" | sed 's/^/    /'
        fi
    done
}

suite release build
release=$passed
suite asan build-asan ASAN_OPTIONS=detect_leaks=1
asan=$passed

echo "release: $release of $runs passed"
echo "asan: $asan of $runs passed"
[ "$release" = "$runs" ] && [ "$asan" = "$runs" ]
