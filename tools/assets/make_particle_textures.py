#!/usr/bin/env python3
"""Writes the particle textures of the default game's emitters, with the standard library only:

  game/Assets/particles/jetFlame.png   a soft white-hot blob fading out to its rim (the jet flames;
                                       the particle colours tint it orange to smoke grey)
  game/Assets/particles/bubble.png     a thin bright ring with a highlight (the bubbles of a splash)
  game/Assets/particles/dirt.png       a lumpy brown clod with a ragged edge (the dirt a vehicle's
                                       wheels throw up)

All are 32 x 32 RGBA with straight alpha. The output is the same on every run. Run from anywhere:
paths are relative to the repository root.
"""
import math
import os
import struct
import zlib

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
FOLDER = os.path.join(ROOT, "game", "Assets", "particles")
SIZE = 32


def png(pixels):
    raw = b"".join(b"\x00" + bytes(row) for row in pixels)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) +
            chunk(b"IEND", b""))


def image(shade):
    """shade(r) -> (red, green, blue, alpha) in 0..1 for r the distance from the centre, 1 at the rim."""
    rows = []
    for y in range(SIZE):
        row = []
        for x in range(SIZE):
            dx = (x + 0.5) / SIZE * 2 - 1
            dy = (y + 0.5) / SIZE * 2 - 1
            row += [max(0, min(255, round(channel * 255))) for channel in shade(math.hypot(dx, dy), dx, dy)]
        rows.append(row)
    return rows


def flame(r, dx, dy):
    glow = max(0.0, 1.0 - r) ** 1.5
    return (1.0, 0.9 + 0.1 * glow, 0.6 + 0.4 * glow, glow)


def bubble(r, dx, dy):
    ring = max(0.0, 1.0 - abs(r - 0.8) / 0.15)
    fill = 0.15 if r < 0.8 else 0.0
    highlight = max(0.0, 1.0 - math.hypot(dx + 0.35, dy + 0.35) / 0.2)
    return (0.85, 0.95, 1.0, min(1.0, max(ring, fill, highlight)))


def dirt(r, dx, dy):
    # A fixed ripple instead of random noise, so the file is the same on every run.
    angle = math.atan2(dy, dx)
    edge = 0.75 + 0.12 * math.sin(5 * angle) + 0.06 * math.sin(11 * angle + 1.3)
    grain = 0.5 + 0.5 * math.sin(23 * dx + 7 * dy) * math.sin(19 * dy - 5 * dx)
    body = max(0.0, min(1.0, (edge - r) / 0.12))
    return (0.36 + 0.1 * grain, 0.25 + 0.07 * grain, 0.14 + 0.04 * grain, body)


def main():
    os.makedirs(FOLDER, exist_ok=True)
    for name, shade in (("jetFlame.png", flame), ("bubble.png", bubble), ("dirt.png", dirt)):
        with open(os.path.join(FOLDER, name), "wb") as out:
            out.write(png(image(shade)))


if __name__ == "__main__":
    main()
