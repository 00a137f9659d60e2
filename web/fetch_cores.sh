#!/usr/bin/env bash
# The chip cores' C sources from Debian's source package of the library the
# terminal player links, fetched with a private apt state under OUT so the
# system's apt configuration is not touched. The mirrors are the system's
# own (its deb entries, read as deb-src). Leaves OUT/cores/{fmopl,nukedopl}.c
# (headers under OUT/cores/adplug/), OUT/cores/COPYING and OUT/cores/VERSION.
#   fetch_cores.sh OUT
set -euo pipefail
out=$(realpath -m "$1")
cores=$out/cores
[ -f "$cores/VERSION" ] && exit 0
binary=libadplug-dev
source_package=$(dpkg-query -W -f='${source:Package}' "$binary")
version=$(dpkg-query -W -f='${source:Version}' "$binary")
apt_dir=$out/apt
rm -rf "$apt_dir" && mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/src"
# deb822 files and one-line lists alike, each deb entry once as deb-src
sources=$apt_dir/sources.list
: >"$sources"
for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$file" ] && sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$file" >>"$sources"
done
for file in /etc/apt/sources.list.d/*.sources; do
    [ -f "$file" ] || continue
    awk '/^[[:space:]]*$/ { if (uris != "" && types ~ /deb( |$)/) for (i in s) print "deb-src " uris " " s[i] " " comps; \
                            uris = ""; types = ""; delete s; next }
         /^Types:/ { sub(/^Types:[[:space:]]*/, ""); types = $0 }
         /^URIs:/ { sub(/^URIs:[[:space:]]*/, ""); uris = $0 }
         /^Suites:/ { sub(/^Suites:[[:space:]]*/, ""); n = split($0, s, /[[:space:]]+/) }
         /^Components:/ { sub(/^Components:[[:space:]]*/, ""); comps = $0 }
         END { if (uris != "" && types ~ /deb( |$)/) for (i in s) print "deb-src " uris " " s[i] " " comps }' \
        "$file" >>"$sources"
done
apt_options=(-o Dir::Etc::SourceList="$sources" -o Dir::Etc::SourceParts=/dev/null
             -o Dir::State::Lists="$apt_dir/lists" -o Dir::Cache="$apt_dir/cache"
             -o Dir::State::Status=/var/lib/dpkg/status -o Debug::NoLocking=1
             -o APT::Sandbox::User=root)
apt-get "${apt_options[@]}" update -qq
(cd "$apt_dir/src" && apt-get "${apt_options[@]}" source -qq "$source_package=$version" >/dev/null)
tree=$(find "$apt_dir/src" -mindepth 1 -maxdepth 1 -type d | head -n 1)
mkdir -p "$cores/adplug"
# only the two cores: no player, loader or instrument data of the library;
# the headers where the synth includes them from
for name in fmopl.c fmopl.h nukedopl.c nukedopl.h; do
    found=$(find "$tree" -name "$name" -not -path '*/.pc/*' | head -n 1)
    [ -n "$found" ] || { echo "fetch_cores: $name not in $source_package $version" >&2; exit 1; }
    case $name in *.h) cp "$found" "$cores/adplug/$name" ;; *) cp "$found" "$cores/$name" ;; esac
done
for name in COPYING COPYING.LIB LICENSE; do
    [ -f "$tree/$name" ] && cp "$tree/$name" "$cores/COPYING" && break
done
echo "$source_package $version" >"$cores/VERSION"
rm -rf "$apt_dir"
