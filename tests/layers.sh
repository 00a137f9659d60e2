#!/usr/bin/env bash
# The layers as the build declares them and as the sources include them:
# no library depends on one above or beside it (so no circle either), each
# layer's sources include only the layers it may use, and the machine
# includes nothing but its own headers and the C++ standard library.
#   layers.sh VELKARO SOURCE_DIR
set -u
source_dir=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake -S "$source_dir" -B "$work" -G Ninja --graphviz="$work/layers.dot" >"$work/cmake.log" 2>&1 ||
    { cat "$work/cmake.log"; exit 1; }
python3 - "$work/layers.dot" "$source_dir/src" <<'EOF_PY'
import os, re, sys

dot, src = sys.argv[1], sys.argv[2]
# rank of each library: a dependency must have a lower one
rank = {"velkaro_machine": 0, "velkaro_synth": 1, "velkaro_formats": 1, "velkaro_posix": 1,
        "velkaro_session": 2, "velkaro_terminal": 3, "velkaro_render": 3, "velkaro_taps": 3, "velkaro_app": 4}
# the source folders of each layer, and the folders each may include from;
# the web front-end is built by make web only, so it is in no CMake graph,
# but its includes are checked as every layer's
folder_layer = {"machine": "velkaro_machine", "synth": "velkaro_synth", "formats": "velkaro_formats",
                "frontends/posix": "velkaro_posix", "frontends/session": "velkaro_session", "frontends/terminal": "velkaro_terminal",
                "frontends/render": "velkaro_render", "frontends/taps": "velkaro_taps", "app": "velkaro_app",
                "frontends/web": "velkaro_web"}
may_include = {
    "velkaro_machine": {"machine"},
    "velkaro_synth": {"machine", "synth"},
    "velkaro_formats": {"machine", "formats"},
    "velkaro_posix": {"machine", "frontends/posix"},
    "velkaro_session": {"machine", "synth", "frontends/session"},
    "velkaro_terminal": {"machine", "synth", "formats", "frontends/posix", "frontends/terminal"},
    "velkaro_render": {"machine", "synth", "formats", "frontends/posix", "frontends/session", "frontends/render"},
    "velkaro_taps": {"machine", "formats", "frontends/posix", "frontends/taps"},
    "velkaro_web": {"machine", "synth", "formats", "frontends/session", "frontends/web"},
    "velkaro_app": set(folder_layer) - {"frontends/web"},
}
standard = set("""algorithm array atomic cassert cctype cerrno charconv cinttypes climits cmath cstddef
cstdint cstdio cstdlib cstring deque functional initializer_list iterator limits map memory new
numeric optional set string string_view tuple type_traits utility vector""".split())

failures = []
names, edges = {}, []
for line in open(dot):
    node = re.match(r'\s*"(node\d+)"\s*\[\s*label\s*=\s*"([^"]+)"', line)
    if node:
        names[node.group(1)] = node.group(2)
    edge = re.match(r'\s*"(node\d+)"\s*->\s*"(node\d+)"', line)
    if edge:
        edges.append(edge.groups())
for a, b in edges:
    user, used = names.get(a, a), names.get(b, b)
    if user in rank and used in rank and rank[used] >= rank[user]:
        failures.append(f"{user} depends on {used}: not a layer below it")
# what each library declares it uses: a layer it includes must be among them
declared = {}
for a, b in edges:
    declared.setdefault(names.get(a, a), set()).add(names.get(b, b))
missing = set(rank) - set(names.values())
if missing:
    failures.append(f"libraries not in the build: {sorted(missing)}")

def layer_of(path):
    relative = os.path.relpath(path, src)
    for folder in sorted(folder_layer, key=len, reverse=True):
        if relative.startswith(folder + "/"):
            return folder_layer[folder]
    return None

for root, _, files in os.walk(src):
    for name in files:
        path = os.path.join(root, name)
        layer = layer_of(path)
        if layer is None:
            failures.append(f"{path}: in no layer")
            continue
        for number, line in enumerate(open(path), 1):
            quoted = re.match(r'\s*#\s*include\s*"([^"]+)"', line)
            angled = re.match(r'\s*#\s*include\s*<([^>]+)>', line)
            where = f"{os.path.relpath(path, src)}:{number}"
            if quoted:
                target = quoted.group(1)
                folder = next((f for f in sorted(folder_layer, key=len, reverse=True)
                               if target.startswith(f + "/")), None)
                if folder not in may_include[layer]:
                    failures.append(f"{where}: includes {target}, outside what {layer} may use")
                elif layer in rank and folder_layer[folder] not in declared.get(layer, set()) | {layer}:
                    failures.append(f"{where}: includes {target}, but {layer} does not declare "
                                    f"{folder_layer[folder]}")
            elif angled and layer == "velkaro_machine" and angled.group(1) not in standard:
                failures.append(f"{where}: includes <{angled.group(1)}>, not the C++ standard library")

for failure in failures:
    print("FAIL:", failure)
print(f"{len(edges)} dependencies and the includes of {src} checked; {len(failures)} faults")
sys.exit(1 if failures else 0)
EOF_PY
