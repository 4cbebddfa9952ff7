#!/usr/bin/env python3
"""Writes the fourteen sounds the default game registers, with the standard library only:

  game/Assets/sound/<name>.wav   short 16-bit mono clips at 22050 Hz

Each clip is a few lines of synthesis: a noise burst through a one-pole low-pass for splashes and
breaking bricks, sine sweeps for clicks, jumps and the horn's two notes, a rising or falling pair
of tones for the switches and the uploads, and a running engine's rumble that loops. An attack of 5 ms and a fade to silence at the end keep
every clip but the loop free of clicks; the loop holds whole cycles of every part instead, so
its end runs on into its start. The noise comes from fixed seeds, so the output is the same on every
run. Run from anywhere: paths are relative to the repository root.
"""
import math
import os
import random
import struct
import wave

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
FOLDER = os.path.join(ROOT, "game", "Assets", "sound")
RATE = 22050
PEAK = 0.7


def sweep(seconds, start_hz, end_hz, shape=1.0):
    """A sine whose pitch glides from start_hz to end_hz, fading out by the power `shape`."""
    count = int(RATE * seconds)
    out, phase = [], 0.0
    for n in range(count):
        t = n / count
        phase += 2 * math.pi * (start_hz + (end_hz - start_hz) * t) / RATE
        out.append(math.sin(phase) * (1 - t) ** shape)
    return out


def noise(seconds, seed, smoothing, shape=1.0):
    """Low-passed noise fading out by the power `shape`; a higher smoothing is a duller sound."""
    rng = random.Random(seed)
    count = int(RATE * seconds)
    out, level = [], 0.0
    for n in range(count):
        level += (rng.uniform(-1, 1) - level) * (1 - smoothing)
        out.append(level * (1 - n / count) ** shape)
    return out


def tones(notes, seconds_each):
    """Notes one after the other, each a sine with a soft decay and its octave above, quieter."""
    out = []
    for hz in notes:
        count = int(RATE * seconds_each)
        for n in range(count):
            t = n / RATE
            decay = math.exp(-4 * n / count)
            out.append((math.sin(2 * math.pi * hz * t) + 0.3 * math.sin(4 * math.pi * hz * t)) * decay)
    return out


def mix(*parts):
    length = max(len(p) for p in parts)
    return [sum(p[n] for p in parts if n < len(p)) for n in range(length)]


def horn(seconds):
    """Two detuned square-ish notes, as a car's horn sounds."""
    count = int(RATE * seconds)
    out = []
    for n in range(count):
        t = n / RATE
        voice = sum(math.sin(2 * math.pi * k * hz * t) / k for hz in (392.0, 494.0) for k in (1, 3, 5))
        out.append(voice)
    return out


def engine(seconds):
    """An engine's idle: 60 Hz firing with its harmonics, throbbing ten times a second. Every part
    completes whole cycles within `seconds`, so the clip loops without a seam."""
    count = int(RATE * seconds)
    out = []
    for n in range(count):
        t = n / RATE
        firing = sum(math.sin(2 * math.pi * 60.0 * k * t) / k for k in (1, 2, 3, 4, 6))
        out.append(firing * (0.75 + 0.25 * math.sin(2 * math.pi * 10.0 * t)))
    return out


# Sounds that play as loops: no attack and no fade, which would be heard at every repeat.
LOOPS = {"engine"}

SOUNDS = {
    "splash": lambda: mix(noise(0.6, 11, 0.55, 2.0), [0.3 * s for s in sweep(0.25, 700, 200)]),
    "exitwater": lambda: noise(0.35, 12, 0.7, 1.5),
    "lighton": lambda: tones([880.0, 1320.0], 0.06),
    "lightoff": lambda: tones([1320.0, 880.0], 0.06),
    "jump": lambda: sweep(0.18, 300, 620, 1.5),
    "brickbreak": lambda: mix(noise(0.3, 13, 0.2, 3.0), [0.5 * s for s in sweep(0.12, 220, 90)]),
    "sprayactivate": lambda: noise(0.4, 14, 0.05, 0.5),
    "clickrotate": lambda: sweep(0.05, 1400, 900, 2.0),
    "clickmove": lambda: sweep(0.04, 1000, 1100, 2.0),
    "playermount": lambda: mix(noise(0.15, 15, 0.8, 2.0), [0.6 * s for s in sweep(0.15, 160, 120)]),
    "honk": lambda: horn(0.45),
    "uploadstart": lambda: tones([523.0, 659.0], 0.09),
    "processcomplete": lambda: tones([523.0, 659.0, 784.0], 0.1),
    "engine": lambda: engine(1.0),
}


def finished(samples, loop=False):
    """Scaled to PEAK, with a 5 ms attack and a 20 ms fade unless it loops, as 16-bit integers."""
    top = max(abs(s) for s in samples) or 1.0
    attack, fade = int(RATE * 0.005), int(RATE * 0.02)
    out = []
    for n, s in enumerate(samples):
        gain = 1.0 if loop else min(1.0, n / attack, (len(samples) - n) / fade)
        out.append(int(round(s / top * PEAK * gain * 32767)))
    return out


def main():
    os.makedirs(FOLDER, exist_ok=True)
    for name, make in SOUNDS.items():
        with wave.open(os.path.join(FOLDER, name + ".wav"), "wb") as file:
            file.setnchannels(1)
            file.setsampwidth(2)
            file.setframerate(RATE)
            file.writeframes(b"".join(struct.pack("<h", s) for s in finished(make(), name in LOOPS)))


if __name__ == "__main__":
    main()
