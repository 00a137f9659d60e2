#!/usr/bin/env python3
"""Compares the manifests of a batch with those of its shards, joined.
Every line must be JSON; the wall time is left out (any key named wall...),
and each side's output folder is written OUT, so that two runs into two
folders compare; the lines are compared as sorted sets, each song once.
  compare_manifests.py REF_DIR REF_MANIFEST... -- DIR MANIFEST...
Exits 1 saying what differs."""
import json
import sys


def strip(value, folder):
    if isinstance(value, dict):
        return {k: strip(v, folder) for k, v in value.items() if not k.startswith("wall")}
    if isinstance(value, list):
        return [strip(v, folder) for v in value]
    if isinstance(value, str) and value.startswith(folder):
        return "OUT" + value[len(folder):]
    return value


def read(folder, paths):
    lines = []
    for path in paths:
        with open(path, "rb") as f:
            for number, raw in enumerate(f, 1):
                try:
                    song = json.loads(raw)
                except ValueError as error:
                    sys.exit("%s line %d is no JSON (%s): %r" % (path, number, error, raw[:200]))
                lines.append(json.dumps(strip(song, folder.rstrip("/")), sort_keys=True))
    return sorted(lines)


def main():
    args = sys.argv[1:]
    cut = args.index("--")
    ref = read(args[0], args[1:cut])
    other = read(args[cut + 1], args[cut + 2:])
    if not ref:
        sys.exit("the batch's manifest is empty")
    if len(set(ref)) != len(ref) or len(set(other)) != len(other):
        sys.exit("a song has two equal lines")
    missing, extra = sorted(set(ref) - set(other)), sorted(set(other) - set(ref))
    if missing or extra:
        print("%d lines against the batch's %d; %d missing, %d not in the batch" %
              (len(other), len(ref), len(missing), len(extra)), file=sys.stderr)
        for line in missing[:5]:
            print("  missing: " + line[:300], file=sys.stderr)
        for line in extra[:5]:
            print("  not in the batch: " + line[:300], file=sys.stderr)
        sys.exit(1)
    print("%d manifest lines equal" % len(ref))


if __name__ == "__main__":
    main()
