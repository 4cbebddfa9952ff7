#!/usr/bin/env python3
"""Writes the brick face materials and print images, with the standard library only:

  game/Assets/brick/studs.txt, bottoms.txt, sides.txt, ramps.txt   material files
  game/Assets/brick/studsNormal.png     a stud (raised disc with a rounded rim) per tile
  game/Assets/brick/bottomsNormal.png   plain, nearly flat
  game/Assets/brick/sidesNormal.png     lightly scuffed plastic
  game/Assets/brick/plasticRough.png    roughness of plastic, a little uneven
  game/Assets/brick/printNormal.png     flat normal map of print faces
  game/Assets/brick/scuffed-plastic-rough.png   roughness of print faces

One tile covers one stud on tops and bottoms (the brick shaders tile them by studs). The albedo of
every face is a flat white: the brick's own colour tints it. The output is the same on every run
(fixed-seed noise). Run from anywhere: paths are relative to the repository root.
"""
import math
import os
import random
import struct
import zlib

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
OUT = os.path.join(ROOT, "game", "Assets", "brick")
SIZE = 64


def write_png(path, width, height, rows, channels):
    raw = b"".join(b"\x00" + bytes(row) for row in rows)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    colour_type = {1: 0, 3: 2, 4: 6}[channels]
    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, colour_type, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw, 9))
    png += chunk(b"IEND", b"")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as out:
        out.write(png)


def encode_normal(nx, ny, nz):
    length = math.sqrt(nx * nx + ny * ny + nz * nz)
    return [int(round((c / length * 0.5 + 0.5) * 255)) for c in (nx, ny, nz)]


def normal_map(height_at):
    """A tangent-space normal map from a tiling height function of (x, y) in pixels."""
    rows = []
    for y in range(SIZE):
        row = []
        for x in range(SIZE):
            dx = height_at((x + 1) % SIZE, y) - height_at((x - 1) % SIZE, y)
            dy = height_at(x, (y + 1) % SIZE) - height_at(x, (y - 1) % SIZE)
            row += encode_normal(-dx, -dy, 2.0)
        rows.append(row)
    return rows


def stud_height(x, y):
    """A raised disc in the middle of the tile with a rounded edge."""
    r = math.hypot(x + 0.5 - SIZE / 2, y + 0.5 - SIZE / 2) / (SIZE / 2)
    inner, outer = 0.55, 0.68
    if r <= inner:
        return 3.0
    if r >= outer:
        return 0.0
    t = (r - inner) / (outer - inner)
    return 3.0 * (1 + math.cos(math.pi * t)) / 2


def scratches(seed, count, depth):
    rng = random.Random(seed)
    field = [[0.0] * SIZE for _ in range(SIZE)]
    for _ in range(count):
        x, y = rng.uniform(0, SIZE), rng.uniform(0, SIZE)
        angle = rng.uniform(0, math.pi)
        for step in range(rng.randint(6, 20)):
            px, py = int(x + math.cos(angle) * step) % SIZE, int(y + math.sin(angle) * step) % SIZE
            field[py][px] = depth
    return lambda x, y: field[y % SIZE][x % SIZE]


def grey(value_at):
    return [[max(0, min(255, int(value_at(x, y)))) for x in range(SIZE)] for y in range(SIZE)]


def main():
    rng = random.Random(7)
    write_png(os.path.join(OUT, "studsNormal.png"), SIZE, SIZE, normal_map(stud_height), 3)
    write_png(os.path.join(OUT, "bottomsNormal.png"), SIZE, SIZE, normal_map(lambda x, y: 0.0), 3)
    write_png(os.path.join(OUT, "sidesNormal.png"), SIZE, SIZE, normal_map(scratches(11, 12, 0.6)), 3)
    write_png(os.path.join(OUT, "printNormal.png"), SIZE, SIZE, normal_map(lambda x, y: 0.0), 3)
    noise = [[rng.uniform(-10, 10) for _ in range(SIZE)] for _ in range(SIZE)]
    write_png(os.path.join(OUT, "plasticRough.png"), SIZE, SIZE, grey(lambda x, y: 90 + noise[y][x]), 1)
    scuffs = scratches(23, 16, 50)
    write_png(os.path.join(OUT, "scuffed-plastic-rough.png"), SIZE, SIZE,
              grey(lambda x, y: 95 + noise[y][x] + scuffs(x, y)), 1)
    for name, normal in (("studs", "studsNormal.png"), ("bottoms", "bottomsNormal.png"),
                         ("sides", "sidesNormal.png"), ("ramps", "sidesNormal.png")):
        with open(os.path.join(OUT, name + ".txt"), "w") as out:
            out.write("name\tbrick %s\nalbedo\t1 1 1\nnormal\t%s\nroughness\tplasticRough.png\n"
                      "metalness\t0\nocclusion\t1\n" % (name, normal))


if __name__ == "__main__":
    main()
