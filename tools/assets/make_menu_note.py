#!/usr/bin/env python3
"""Writes the note the main menu plays when a button is hovered, with the standard library only:

  game/Assets/sound/menunote.wav   one plucked string (A3, 220 Hz) of 1.1 seconds, 16-bit mono
                                   at 44100 Hz

The pluck is a Karplus-Strong string: a delay line one period long, filled with a fixed burst of
noise, fed back through a two-tap average that makes the high harmonics die first, as on a real
string. A short fade at the end brings the tail to silence. The noise comes from a fixed seed, so
the output is the same on every run. Run from anywhere: paths are relative to the repository root.
"""
import os
import random
import struct
import wave

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
PATH = os.path.join(ROOT, "game", "Assets", "sound", "menunote.wav")
RATE = 44100
PITCH = 220.0
SECONDS = 1.1
DECAY = 0.996   # feedback per pass; with the averaging it gives about a second of ring
FADE = 0.08     # seconds of linear fade at the end
PEAK = 0.6      # of full scale, so the menu's own volume has room


def pluck():
    rng = random.Random(1234)
    period = int(round(RATE / PITCH))
    line = [rng.uniform(-1.0, 1.0) for _ in range(period)]
    # Soften the burst once so the attack is round rather than a click.
    line = [(line[i] + line[i - 1]) * 0.5 for i in range(period)]
    samples = []
    for n in range(int(RATE * SECONDS)):
        i = n % period
        current = line[i]
        samples.append(current)
        line[i] = DECAY * 0.5 * (current + line[(i + 1) % period])
    top = max(abs(s) for s in samples) or 1.0
    fade_count = int(RATE * FADE)
    out = []
    for n, s in enumerate(samples):
        gain = 1.0
        remaining = len(samples) - n
        if remaining < fade_count:
            gain = remaining / fade_count
        out.append(int(round(s / top * PEAK * gain * 32767)))
    return out


def main():
    os.makedirs(os.path.dirname(PATH), exist_ok=True)
    with wave.open(PATH, "wb") as file:
        file.setnchannels(1)
        file.setsampwidth(2)
        file.setframerate(RATE)
        file.writeframes(b"".join(struct.pack("<h", s) for s in pluck()))


if __name__ == "__main__":
    main()
