#!/usr/bin/env python3
"""Writes the two ambient weather loops, synthesised from filtered noise with the standard library
and encoded with the `lame` command (needed only to run this script, not to build or test):

  game/Assets/music/rain.mp3      a calm rain: soft pink-ish hiss with many small drop clicks,
                                  20 seconds, mono 22050 Hz, 48 kbit/s
  game/Assets/music/thunder.mp3   distant rolling thunder: a few deep rumbles that swell and fade
                                  over low noise, 20 seconds, mono 22050 Hz, 48 kbit/s

Both loop: the last second is cross-faded into the first, so the seam is not heard. The noise
comes from fixed seeds, so the output is the same on every run. Run from anywhere: paths are
relative to the repository root.
"""
import math
import os
import random
import struct
import subprocess
import tempfile
import wave

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
FOLDER = os.path.join(ROOT, "game", "Assets", "music")
RATE = 22050
SECONDS = 20
FADE = RATE  # one second of cross-fade for the loop's seam


def one_pole(samples, keep):
    """Low-pass: each output keeps `keep` of the last one."""
    out, last = [], 0.0
    for x in samples:
        last = keep * last + (1.0 - keep) * x
        out.append(last)
    return out


def rain():
    rng = random.Random(2024)
    count = RATE * SECONDS + FADE
    white = [rng.uniform(-1.0, 1.0) for _ in range(count)]
    # The hiss: white noise minus its slow part (a gentle high-pass), then softened at the top.
    slow = one_pole(white, 0.97)
    hiss = one_pole([w - s for w, s in zip(white, slow)], 0.35)
    drops = [0.0] * count
    for _ in range(SECONDS * 60):
        at = rng.randrange(count - 400)
        size = rng.uniform(0.2, 0.7)
        pitch = rng.uniform(2000.0, 5000.0)
        for i in range(300):
            drops[at + i] += size * math.exp(-i / 40.0) * math.sin(2 * math.pi * pitch * i / RATE)
    return [0.5 * h + 0.25 * d for h, d in zip(hiss, drops)]


def thunder():
    rng = random.Random(77)
    count = RATE * SECONDS + FADE
    white = [rng.uniform(-1.0, 1.0) for _ in range(count)]
    rumble = one_pole(one_pole(white, 0.985), 0.985)
    envelope = [0.08] * count
    for start in (1.5, 7.0, 13.5):
        length = rng.uniform(3.5, 5.0)
        for i in range(int(start * RATE), min(count, int((start + length) * RATE))):
            t = i / RATE - start
            swell = min(1.0, t / 0.6) * math.exp(-t / (length / 3.0))
            roll = 0.7 + 0.3 * math.sin(2 * math.pi * 1.3 * t)
            envelope[i] += swell * roll
    out = [r * e for r, e in zip(rumble, envelope)]
    return out


def make_loop(samples):
    body = samples[: RATE * SECONDS]
    tail = samples[RATE * SECONDS:]
    for i in range(FADE):
        w = i / FADE
        body[i] = body[i] * w + tail[i] * (1.0 - w)
    return body


def normalise(samples, peak):
    top = max(abs(s) for s in samples) or 1.0
    return [s * peak / top for s in samples]


def write(name, samples):
    os.makedirs(FOLDER, exist_ok=True)
    with tempfile.TemporaryDirectory() as folder:
        wav = os.path.join(folder, name + ".wav")
        with wave.open(wav, "wb") as out:
            out.setnchannels(1)
            out.setsampwidth(2)
            out.setframerate(RATE)
            out.writeframes(b"".join(struct.pack("<h", int(max(-1.0, min(1.0, s)) * 32767)) for s in samples))
        target = os.path.join(FOLDER, name + ".mp3")
        subprocess.run(["lame", "--quiet", "-m", "m", "-b", "48", "--resample", "22.05", wav, target], check=True)
        print(target)


if __name__ == "__main__":
    write("rain", normalise(make_loop(rain()), 0.7))
    write("thunder", normalise(make_loop(thunder()), 0.9))
