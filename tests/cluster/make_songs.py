#!/usr/bin/env python3
"""Writes the cluster test's collection: COUNT songs under DIR, in three
folders (dense/: the bench's dense songs, short; web/: the page tests'
songs; damaged/KIND/: cut, broken and empty copies of both, under the
names of the songs they copy), the same bytes on every run, and the list
of them, one path a line, to DIR/list.txt.
  make_songs.py DIR [COUNT [SECONDS]]"""
import os
import subprocess
import sys

here = os.path.dirname(os.path.abspath(__file__))
source = os.path.join(here, "..", "..")
sys.path.insert(0, os.path.join(source, "bench"))
import songs  # noqa: E402  the bench's writers


def web_songs(folder):
    """The page tests' songs, each written by its own script."""
    web = os.path.join(source, "tests", "web")
    made = [("gm.mid", "gm_song.py", []), ("gm-loop.mid", "gm_song.py", ["loop"]),
            ("chord.mid", "loud_chord.py", []), ("tracks.mid", "many_tracks.py", []),
            ("long.mid", "long_song.py", ["0.2"]), ("stops.mid", "long_song.py", ["0.1", "3"])]
    paths = []
    for name, script, args in made:
        path = os.path.join(folder, name)
        subprocess.run([sys.executable, os.path.join(web, script), path] + args, check=True)
        paths.append(path)
    return paths


def damage(data, kind):
    """A copy of a song as files are found broken in collections."""
    if kind == "cut":  # ends inside a track
        return data[: len(data) * 2 // 3]
    if kind == "header":  # division 0
        return data[:12] + b"\0\0" + data[14:]
    if kind == "tag":  # a track chunk that is no MTrk
        return data[:14] + b"MTrx" + data[18:]
    if kind == "empty":
        return b""
    return b"RIFF" + data[4:]  # "junk": no MIDI header at all


def main():
    root = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 200
    seconds = int(sys.argv[3]) if len(sys.argv) > 3 else 2
    folders = {name: os.path.join(root, name) for name in ("dense", "web", "damaged")}
    for folder in folders.values():
        os.makedirs(folder, exist_ok=True)
    paths = web_songs(folders["web"])
    damaged_count = count // 6
    for n in range(count - len(paths) - damaged_count):
        path = os.path.join(folders["dense"], "song%03d.mid" % n)
        songs.dense(path, seconds, 6, 2000 + n)
        paths.append(path)
    kinds = ("cut", "header", "tag", "empty", "junk")
    for n in range(damaged_count):
        source_path = paths[n % len(paths)]
        kind = kinds[n % len(kinds)]
        with open(source_path, "rb") as f:
            data = f.read()
        os.makedirs(os.path.join(folders["damaged"], kind), exist_ok=True)
        path = os.path.join(folders["damaged"], kind, os.path.basename(source_path))
        songs.write(path, damage(data, kind))
        paths.append(path)
    with open(os.path.join(root, "list.txt"), "w") as f:
        f.writelines(path + "\n" for path in listed(sorted(paths)))


def listed(paths):
    """Every fourth song from dense/ alone: with song i in part i mod 4 + 1,
    the fourth part's songs all lie in one folder, so that part must still
    name its renders below the whole list's root, not its own."""
    dense = [path for path in paths if "/dense/" in path]
    others = [path for path in paths if "/dense/" not in path]
    order = []
    while dense or others:
        take_dense = len(order) % 4 == 3 or not others
        order.append((dense if take_dense else others).pop(0))
    return order


if __name__ == "__main__":
    main()
