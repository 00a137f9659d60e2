#!/usr/bin/env bash
# The Debian package as make deb builds it, checked by lintian: no error
# (a missing copyright file or changelog, an uncompressed manual page, an
# unstripped binary, a bogus maintainer address, no long description), and
# the files it must hold. Skipped (77) where dpkg-deb or lintian is missing.
set -u
velkaro=$1
build=$(dirname "$velkaro")
for tool in cpack dpkg-deb lintian; do
    command -v "$tool" >/dev/null || { echo "SKIP: no $tool"; exit 77; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# a package of its own, beside the build's: the build folder is left alone
if ! cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work" >"$work/cpack.log" 2>&1; then
    cat "$work/cpack.log"
    exit 1
fi
deb=$(ls "$work"/velkaro_*.deb 2>/dev/null | head -n 1)
[ -n "$deb" ] || { cat "$work/cpack.log"; exit 1; }

lintian --fail-on error "$deb" >"$work/lintian.log" 2>&1 || fail "lintian: $(grep '^E:' "$work/lintian.log")"
grep '^E:' "$work/lintian.log" && fail "lintian errors"

dpkg-deb -c "$deb" | awk '{print $6}' >"$work/files"
for file in ./usr/bin/velkaro ./usr/share/man/man1/velkaro.1.gz ./usr/share/doc/velkaro/copyright \
    ./usr/share/doc/velkaro/changelog.gz; do
    grep -qx "$file" "$work/files" || fail "the package has no $file"
done
dpkg-deb -x "$deb" "$work/root"
file "$work/root/usr/bin/velkaro" | grep -q ', stripped' || fail "the binary is not stripped"
zcat "$work/root/usr/share/man/man1/velkaro.1.gz" | cmp -s - "$(dirname "$0")/../doc/velkaro.1" ||
    fail "the manual page is not doc/velkaro.1"
grep -q '^License: Expat' "$work/root/usr/share/doc/velkaro/copyright" || fail "the copyright file names no licence"
[ "$(dpkg-deb -f "$deb" Description | wc -l)" -gt 2 ] || fail "no long description"

[ "$failures" = 0 ] && echo "package: lintian clean, $(wc -l <"$work/files") entries"
exit $((failures > 0))
