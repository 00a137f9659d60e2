#!/usr/bin/env python3
"""Writes the fuzzers' starting songs: small files, one per kind of event.

Usage: fuzz/make_corpus.py OUT_DIR
OUT_DIR/loader gets the songs as they are; OUT_DIR/player gets each song
behind the player's leading mode byte (see fuzz_player.cpp), once per
device and with synthesis on and off. Minimise with libFuzzer -merge=1.
"""
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "bench"))
from songs import vlq  # noqa: E402  the one writer of variable-length quantities


def chunk(tag, body):
    return tag + struct.pack(">I", len(body)) + body


def song(tracks, division=96, fmt=1):
    header = chunk(b"MThd", struct.pack(">HHH", fmt, len(tracks), division))
    return header + b"".join(chunk(b"MTrk", t) for t in tracks)


def meta(kind, data):
    return b"\xff" + bytes([kind]) + vlq(len(data)) + data


EOT = b"\x00" + meta(0x2F, b"")

SONGS = {
    "notes": song([b"\x00\x90\x3c\x64\x30\x80\x3c\x00" + EOT]),
    "running_status": song([b"\x00\x90\x3c\x64\x10\x40\x64\x10\x3c\x00\x10\x40\x00" + EOT]),
    "programs": song([b"\x00\xc0\x13\x00\x91\x30\x50\x20\x81\x30\x00\x00\xc9\x05" + EOT]),
    "controls": song([b"\x00\xb0\x66\x01\x00\xb0\x07\x64\x00\xd0\x10\x00\xe0\x00\x40\x00\xa0\x3c\x20" + EOT]),
    "texts": song([b"\x00" + meta(0x03, b"Lead") + b"\x00" + meta(0x01, b"hello")
                   + b"\x00" + meta(0x06, b"A") + EOT]),
    "tempo": song([b"\x00" + meta(0x51, b"\x07\xa1\x20") + b"\x00" + meta(0x58, b"\x04\x02\x18\x08")
                   + b"\x00\x90\x40\x40\x60\x80\x40\x00" + EOT]),
    "sysex": song([b"\x00\xf0\x03\x7e\x7f\xf7\x00" + meta(0x7F, b"\x00\x01") + b"\x00" + meta(0x33, b"x") + EOT]),
    "drums": song([b"\x00\x99\x24\x64\x00\x99\x26\x64\x18\x89\x24\x00\x00\x89\x26\x00" + EOT]),
    "two_tracks": song([b"\x00\x90\x30\x40\x40\x80\x30\x00" + EOT,
                        b"\x20\x91\x37\x40\x40\x81\x37\x00" + EOT]),
    "long_delay": song([b"\x00\x90\x30\x40\x83\x80\x00\x80\x30\x00" + EOT], division=1),
    "chords": song([b"\x00\x90\x3c\x64\x00\x90\x40\x64\x00\x90\x43\x64\x00\x90\x48\x64"
                    b"\x00\x90\x4c\x64\x00\x90\x4f\x64\x00\x90\x54\x64\x00\x90\x58\x64"
                    b"\x00\x90\x5b\x64\x00\x90\x60\x64\x20\xb0\x7b\x00" + EOT]),
    "empty_track": song([b""]),
    "format0": song([b"\x00\x90\x3c\x64\x18\x80\x3c\x00" + EOT], fmt=0),
    # what General MIDI playback reads beyond the rest: a reset, RPN 0 and a
    # bend, sustain, volume and expression, drums by note, loop marks
    "gm_controls": song([b"\x00\xf0\x05\x7e\x7f\x09\x01\xf7\x00\xb0\x65\x00\x00\xb0\x64\x00"
                         b"\x00\xb0\x06\x0c\x00\xb0\x07\x50\x00\xb0\x0b\x60\x00\xb0\x40\x7f"
                         b"\x00\x90\x3c\x64\x10\xe0\x00\x60\x10\x80\x3c\x00\x10\xb0\x40\x00"
                         b"\x00\x99\x2a\x64\x00\x99\x2e\x64\x08\x89\x2a\x00" + EOT]),
    "gm_loop": song([b"\x00" + meta(0x06, b"loopStart") + b"\x00\x90\x40\x40\x20\x80\x40\x00"
                     b"\x00" + meta(0x06, b"loopEnd") + b"\x00\xb0\x6f\x00" + EOT]),
    "gm_smpte": song([b"\x00\x90\x3c\x64\x19\x80\x3c\x00" + EOT], division=0xE728),
}
# General MIDI's reader also takes a RIFF-wrapped song
_rmid_song = SONGS["gm_controls"]
SONGS["gm_rmid"] = (b"RIFF" + struct.pack("<I", 12 + len(_rmid_song)) + b"RMID" + b"data"
                    + struct.pack("<I", len(_rmid_song)) + _rmid_song)

# mode byte: device in bits 0-1 (0 speaker, 1 FM, 2 auto), bit 2 skip
# unknown events, bit 3 synthesis, bit 4 the FM core in it too, bit 5 --gm
MODES = [0x00, 0x05, 0x02, 0x0C, 0x09, 0x1A, 0x20, 0x21, 0x39]


def main():
    out = sys.argv[1]
    for sub in ("loader", "player"):
        os.makedirs(os.path.join(out, sub), exist_ok=True)
    for name, data in SONGS.items():
        with open(os.path.join(out, "loader", name + ".mid"), "wb") as f:
            f.write(data)
        for mode in MODES:
            with open(os.path.join(out, "player", "%s_%02x" % (name, mode)), "wb") as f:
                f.write(bytes([mode]) + data)


if __name__ == "__main__":
    main()
