#!/usr/bin/env bash
# What an install puts under its prefix: the player, its manual page (the
# gzipped doc/velkaro.1, which renders without warnings or a doubled
# period), the copyright file and the changelog. First from this build with
# cmake --install, then as a fresh clone does it: `make install` on a build
# folder that holds nothing yet (the manual page is a built file, so the
# install target must make it). Skipped (77) where make or man is missing.
set -u
velkaro=$1
source_dir=$2
build=$(dirname "$velkaro")
for tool in make cmake ninja man; do
    command -v "$tool" >/dev/null || { echo "SKIP: no $tool"; exit 77; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# check_tree WHAT ROOT: ROOT holds the installed files, and they work
check_tree() {
    local root=$2
    for file in bin/velkaro share/man/man1/velkaro.1.gz share/doc/velkaro/copyright \
        share/doc/velkaro/changelog.gz; do
        [ -s "$root/$file" ] || fail "$1: no $file"
    done
    [ -x "$root/bin/velkaro" ] && "$root/bin/velkaro" --version | grep -q '^velkaro ' ||
        fail "$1: the installed player does not run"
    [ -s "$root/share/man/man1/velkaro.1.gz" ] || return
    zcat "$root/share/man/man1/velkaro.1.gz" | cmp -s - "$source_dir/doc/velkaro.1" ||
        fail "$1: the manual page is not doc/velkaro.1"
    local page warnings
    page=$(MANWIDTH=80 man -l "$root/share/man/man1/velkaro.1.gz" 2>"$work/man.err")
    warnings=$(grep -v '^$' "$work/man.err")
    [ -z "$warnings" ] || fail "$1: the manual page renders with warnings: $warnings"
    # a word ending in two periods (an ellipsis has three, or a space before)
    grep -nE '[[:alnum:])"]\.\.([^.]|$)' <<<"$page" && fail "$1: a doubled period in the manual page"
    grep -q 'then prints Done\.' <<<"$page" || fail "$1: the manual page does not render"
}

cmake --install "$build" --prefix "$work/prefix" >"$work/install.log" 2>&1 ||
    { cat "$work/install.log"; fail "cmake --install failed"; }
check_tree "cmake --install --prefix" "$work/prefix"

# a build folder of its own, as on a fresh clone; DESTDIR stages under PREFIX.
# It builds the same sources in Release whatever this build is: the
# sanitizer build's run of this test leaves it to the plain build's.
if ldd "$velkaro" 2>/dev/null | grep -q libasan; then
    echo "make install on an empty build folder: left to the plain build"
elif env -u MAKEFLAGS -u MFLAGS -u MAKELEVEL make -C "$source_dir" --no-print-directory install \
    BUILD="$work/build" JOBS=4 PREFIX=/opt/velkaro DESTDIR="$work/dest" >"$work/make.log" 2>&1; then
    check_tree "make install on an empty build folder" "$work/dest/opt/velkaro"
else
    tail -n 20 "$work/make.log"
    fail "make install on an empty build folder failed"
fi

[ "$failures" = 0 ] && echo "install: the player, its manual page and its documents under the prefix"
exit $((failures > 0))
