"""A song's pan heard: per channel of real songs that pan (controller 10),
a copy of the song with only that channel's notes (every other event kept:
tempo, programs, controllers), rendered `--gm -d fm` (stereo on the OPL3),
its left and right energy against the pan the file gives the channel.

The driver puts a pan of 0-31 left, 32-95 centre and 96-127 right: a
channel is heard on its side when a left one's left is at least 20 dB over
its right (a right one's mirrored) and a centred one's sides are within
1 dB. Channels whose pan moves are shown, not scored.

    /usr/bin/python3 bench/gm/pan.py BUILD WORK [SONG.mid...]
    (no songs: a few of simutrans-data's and planetblupi's that pan)
"""

import os
import struct
import subprocess
import sys
import wave

import numpy as np

import gmlib

SONGS = ["/usr/share/games/simutrans/music/05-Boring-afternoon.mid",
         "/usr/share/games/simutrans/music/10-Easy-driving.mid",
         "/usr/share/games/simutrans/music/28-Road-to-Warm-Places.mid",
         "/usr/share/games/simutrans/music/46-House-in-the-station.mid",
         "/usr/share/planetblupi/music/music000.mid"]
LEFT_LAST, RIGHT_FIRST = 31, 96  # as the driver's gm_pan_side
SIDE_DB, CENTRE_DB = 20.0, 1.0




def tracks(data):
    """The header's bytes and each track as [(delta, event bytes with their status)]."""
    at, header, out = 0, b"", []
    while at + 8 <= len(data):
        kind, length = data[at:at + 4], struct.unpack_from(">I", data, at + 4)[0]
        body = data[at + 8:at + 8 + length]
        if kind == b"MThd":
            header = data[at:at + 8 + length]
        at += 8 + length
        if kind != b"MTrk":
            continue
        events, i, status = [], 0, 0
        while i < len(body):
            delta, i = gmlib.read_vlq(body, i)
            if body[i] & 0x80:
                status = body[i]
                i += 1
            start = i
            if status == 0xFF:
                i += 1
                n, i = gmlib.read_vlq(body, i)
                i += n
            elif status in (0xF0, 0xF7):
                n, i = gmlib.read_vlq(body, i)
                i += n
            else:
                i += 1 if status & 0xF0 in (0xC0, 0xD0) else 2
            events.append((delta, bytes([status]) + body[start:i]))
        out.append(events)
    return header, out


def is_note(event):
    return event[0] & 0xF0 in (0x80, 0x90, 0xA0)


def only_channel(header, song_tracks, channel):
    """The song with the note events of `channel` alone (their times kept)."""
    data = bytearray(header)
    for events in song_tracks:
        body, carried = bytearray(), 0
        for delta, event in events:
            carried += delta
            if is_note(event) and event[0] & 0x0F != channel:
                continue
            body += gmlib.vlq(carried) + event
            carried = 0
        data += b"MTrk" + struct.pack(">I", len(body)) + body
    return bytes(data)


def channel_pans(song_tracks):
    """Per channel with notes: the pans the file gives it (64 until the first)."""
    pans, noted = {}, set()
    for events in song_tracks:
        for _, event in events:
            status = event[0]
            if status & 0xF0 == 0xB0 and event[1] == 10:
                pans.setdefault(status & 0x0F, []).append(event[2])
            elif status & 0xF0 == 0x90 and event[2] > 0:
                noted.add(status & 0x0F)
    return {ch: sorted(set(pans.get(ch, [64]))) for ch in sorted(noted)}


def side_of(pan):
    return "left" if pan <= LEFT_LAST else "right" if pan >= RIGHT_FIRST else "centre"


def energies_db(path):
    with wave.open(path) as w:
        x = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2").astype(np.float64) / 32768.0
        channels = w.getnchannels()
    x = x.reshape(-1, channels)
    power = [float(np.sum(x[:, c] ** 2)) for c in range(channels)]
    if channels == 1:
        power *= 2
    return [10 * np.log10(p) if p > 0 else -200.0 for p in power]


def heard_on_side(side, balance):
    if side == "centre":
        return abs(balance) <= CENTRE_DB
    return balance >= SIDE_DB if side == "left" else balance <= -SIDE_DB


def main():
    build, work = sys.argv[1], sys.argv[2]
    os.makedirs(work, exist_ok=True)
    paths = [p for p in (sys.argv[3:] or SONGS) if os.path.exists(p)]
    scored, on_side, centred, sided = 0, 0, [], []
    print("song                            ch  pan       side     left dB  right dB  L-R dB  heard")
    for song in paths:
        name = os.path.splitext(os.path.basename(song))[0]
        header, song_tracks = tracks(open(song, "rb").read())
        for channel, pans in channel_pans(song_tracks).items():
            copy = os.path.join(work, "%s_ch%d.mid" % (name, channel + 1))
            wav = os.path.join(work, "pan.wav")
            with open(copy, "wb") as f:
                f.write(only_channel(header, song_tracks, channel))
            # the balance is the same at any rate: half the CD rate renders in half the time
            subprocess.run([os.path.join(build, "velkaro"), "--no-config", "--gm", "-d", "fm", "--screen", "none",
                            "--rate", "22050", "-o", wav, copy], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            left, right = energies_db(wav)
            balance = left - right
            moves = len(pans) > 1
            side = "moves" if moves else side_of(pans[0])
            pan_text = str(pans[0]) if not moves else "%d..%d" % (pans[0], pans[-1])
            verdict = "-"
            if not moves and max(left, right) > -150:
                scored += 1
                ok = heard_on_side(side, balance)
                on_side += ok
                verdict = "yes" if ok else "NO"
                (centred if side == "centre" else sided).append(abs(balance))
            print("%-31s %2d  %-9s %-7s %8.1f %9.1f %7.1f  %s" % (
                name[:31], channel + 1, pan_text, side, left, right, balance, verdict))
    print("pan heard: %d of %d channels on their side (%d songs); centred channels' L-R at most %.2f dB, "
          "sided channels' L-R at least %.1f dB" % (
              on_side, scored, len(paths), max(centred) if centred else 0.0, min(sided) if sided else 0.0))


if __name__ == "__main__":
    main()
