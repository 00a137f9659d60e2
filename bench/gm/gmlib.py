"""General MIDI playback on FM beside FluidSynth: small songs written here,
renders of both, and the figures compared (spectral centroid, noise share,
loudness, harmonics, clipping). Run with /usr/bin/python3 (numpy)."""

import os
import struct
import subprocess
import wave

import numpy as np

RATE = 44100
HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
SOUNDFONT = "/usr/share/sounds/sf2/FluidR3_GM.sf2"
TICKS = 480  # per quarter note; at 120 bpm 960 ticks a second


# ---------------------------------------------------------------- songs

def vlq(n):
    out = [n & 0x7F]
    n >>= 7
    while n:
        out.append(0x80 | (n & 0x7F))
        n >>= 7
    return bytes(reversed(out))


def read_vlq(body, i):
    """A variable-length quantity at body[i]: its value and the index after it."""
    n = 0
    while True:
        b = body[i]
        i += 1
        n = n << 7 | (b & 0x7F)
        if not b & 0x80:
            return n, i


def song(events):
    """A format 0 file at 120 bpm from (seconds, status, data1, data2) events."""
    track = bytearray()
    now = 0
    for t, status, d1, d2 in sorted(events, key=lambda e: e[0]):
        tick = int(round(t * 2 * TICKS))
        track += vlq(tick - now)
        now = tick
        track += bytes([status, d1]) + (bytes([d2]) if status & 0xF0 not in (0xC0, 0xD0) else b"")
    track += b"\x00\xFF\x2F\x00"
    return b"MThd" + struct.pack(">IHHH", 6, 0, 1, TICKS) + b"MTrk" + struct.pack(">I", len(track)) + bytes(track)


def note(t, channel, key, velocity, length):
    return [(t, 0x90 | channel, key, velocity), (t + length, 0x80 | channel, key, 0)]


# ---------------------------------------------------------------- renders

def read_wav(path):
    with wave.open(path) as w:
        frames = w.readframes(w.getnframes())
        x = np.frombuffer(frames, dtype="<i2").astype(np.float64) / 32768.0
        if w.getnchannels() == 2:
            x = x.reshape(-1, 2).mean(axis=1)
    return x


def render_ours(build, midi_path, wav_path, core="nuked"):
    subprocess.run([os.path.join(build, "velkaro"), "--no-config", "--gm", "-d", "fm", "--opl-core", core,
                    "--screen", "none", "-o", wav_path, midi_path],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return read_wav(wav_path)


def render_fluid(midi_path, wav_path, dry=False):
    effects = ["-R", "0", "-C", "0"] if dry else []
    subprocess.run(["fluidsynth", "-ni", *effects, "-F", wav_path, "-r", str(RATE), SOUNDFONT, midi_path],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return read_wav(wav_path)


def write_song(work, name, events):
    path = os.path.join(work, name + ".mid")
    with open(path, "wb") as f:
        f.write(song(events))
    return path


# ---------------------------------------------------------------- figures

def segment(x, start_s, length_s):
    a = int(start_s * RATE)
    return x[a:a + int(length_s * RATE)]


def db(v):
    return 20 * np.log10(max(v, 1e-12))


def rms_db(x):
    return db(np.sqrt(np.mean(x * x))) if len(x) else -240.0


def loudest_db(x, window_s=0.01):
    n = int(window_s * RATE)
    best = 0.0
    for a in range(0, max(len(x) - n, 1), n // 2):
        best = max(best, np.sqrt(np.mean(x[a:a + n] ** 2)))
    return db(best)


def power_spectrum(x, n=8192):
    """The mean power spectrum of Hann-windowed frames."""
    if len(x) < n:
        x = np.pad(x, (0, n - len(x)))
    w = np.hanning(n)
    frames = [x[a:a + n] * w for a in range(0, len(x) - n + 1, n // 2)]
    p = np.mean([np.abs(np.fft.rfft(f)) ** 2 for f in frames], axis=0)
    return np.fft.rfftfreq(n, 1 / RATE), p


def centroid_hz(x):
    f, p = power_spectrum(x)
    band = (f >= 20) & (f <= 20000)
    return float(np.sum(f[band] * p[band]) / max(np.sum(p[band]), 1e-30))


def noise_share(x):
    """The share of energy (50 Hz-16 kHz) outside the strongest 2% of
    spectral bins: near 0 for a few partials, near 1 for noise."""
    f, p = power_spectrum(x)
    band = p[(f >= 50) & (f <= 16000)]
    top = np.sort(band)[::-1][: max(1, len(band) // 50)]
    return float(1 - np.sum(top) / max(np.sum(band), 1e-30))


def harmonics_within(x, f0, within_db=30.0, count=20):
    """How many of the first `count` harmonics of f0 come within within_db of
    the strongest."""
    f, p = power_spectrum(x, 16384)
    levels = []
    for k in range(1, count + 1):
        hz = k * f0
        if hz > 20000:
            break
        near = (f > hz * 0.97) & (f < hz * 1.03)
        levels.append(10 * np.log10(max(np.max(p[near]), 1e-30)))
    top = max(levels)
    return sum(1 for v in levels if v >= top - within_db)


def clipped(x):
    return int(np.sum(np.abs(x) >= 32767 / 32768.0))
