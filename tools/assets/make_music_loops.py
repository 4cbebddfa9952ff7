#!/usr/bin/env python3
"""Writes the default game's music loops, which players set on bricks with the wrench, with the
standard library only:

  game/Assets/music/<name>.wav   4 seconds each, 16-bit mono at 11025 Hz (about 88 KB):
    calm.wav    slow major arpeggio on a soft plucked string
    bounce.wav  a bass line and a hand clap, two bars at 120 beats a minute
    chime.wav   bell-like notes over a held drone

Each loop is a whole number of beats long, and every note ends before the loop does, so the seam
is not heard. Nothing is random: the output is the same on every run. Run from anywhere: paths
are relative to the repository root.
"""
import math
import os
import struct
import wave

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
FOLDER = os.path.join(ROOT, "game", "Assets", "music")
RATE = 11025
SECONDS = 4.0
COUNT = int(RATE * SECONDS)
PEAK = 0.7


def note(midi):
    return 440.0 * 2.0 ** ((midi - 69) / 12.0)


def add(buffer, start, length, voice):
    """Mixes voice(t) for `length` seconds from `start` seconds on."""
    first = int(start * RATE)
    for n in range(int(length * RATE)):
        if first + n >= COUNT:
            break
        buffer[first + n] += voice(n / RATE)


def pluck(frequency, length):
    def voice(t):
        envelope = math.exp(-4.0 * t) * min(1.0, t * 200.0) * max(0.0, 1.0 - t / length) ** 0.5
        return envelope * (math.sin(2 * math.pi * frequency * t) + 0.3 * math.sin(4 * math.pi * frequency * t))
    return voice


def bell(frequency, length):
    def voice(t):
        envelope = math.exp(-3.0 * t) * min(1.0, t * 400.0) * max(0.0, 1.0 - t / length)
        return envelope * (math.sin(2 * math.pi * frequency * t) + 0.5 * math.sin(2 * math.pi * frequency * 2.76 * t))
    return voice


def clap(length):
    # A fixed, noise-like wave from a cheap integer hash: the same on every run.
    def voice(t):
        n = int(t * RATE)
        value = ((n * 1103515245 + 12345) >> 8) & 0xffff
        return (value / 32768.0 - 1.0) * math.exp(-40.0 * t) * 0.5
    return voice


def calm():
    buffer = [0.0] * COUNT
    notes = [60, 64, 67, 72, 67, 64, 60, 64, 65, 69, 72, 77, 72, 69, 65, 69]
    for index, midi in enumerate(notes):
        add(buffer, index * 0.25, 0.24, pluck(note(midi), 0.24))
    return buffer


def bounce():
    buffer = [0.0] * COUNT
    bass = [36, 36, 43, 36, 39, 39, 41, 43]
    for index, midi in enumerate(bass):
        add(buffer, index * 0.5, 0.45, pluck(note(midi), 0.45))
    for beat in range(8):
        if beat % 2 == 1:
            add(buffer, beat * 0.5, 0.2, clap(0.2))
    return buffer


def chime():
    buffer = [0.0] * COUNT
    drone = note(48)
    add(buffer, 0.0, SECONDS, lambda t: 0.25 * math.sin(2 * math.pi * drone * t) * math.sin(math.pi * t / SECONDS))
    for start, midi in [(0.0, 72), (0.5, 76), (1.0, 79), (2.0, 74), (2.5, 77), (3.0, 81)]:
        add(buffer, start, 0.95, bell(note(midi), 0.95))
    return buffer


def write(name, samples):
    top = max(abs(s) for s in samples) or 1.0
    path = os.path.join(FOLDER, name + ".wav")
    with wave.open(path, "wb") as file:
        file.setnchannels(1)
        file.setsampwidth(2)
        file.setframerate(RATE)
        file.writeframes(b"".join(struct.pack("<h", int(round(s / top * PEAK * 32767))) for s in samples))


def main():
    os.makedirs(FOLDER, exist_ok=True)
    for name, make in [("calm", calm), ("bounce", bounce), ("chime", chime)]:
        write(name, make())
    print("Wrote the music loops under " + FOLDER)


if __name__ == "__main__":
    main()
