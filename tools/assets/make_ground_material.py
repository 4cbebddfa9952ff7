#!/usr/bin/env python3
"""Writes the fallback ground material of terrains, with the standard library only:

  game/Assets/ground/grass.txt         the material file
  game/Assets/ground/grassAlbedo.png   green turf with lighter and darker blades, tiling
  game/Assets/ground/grassNormal.png   small bumps of the same turf

Terrains whose own ground material cannot be loaded are drawn with it; the terrain shaders tile
it every "texturesize" units. The output is the same on every run (fixed-seed noise). Run from
anywhere: paths are relative to the repository root.
"""
import math
import os
import random

from make_brick_materials import write_png

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
OUT = os.path.join(ROOT, "game", "Assets", "ground")
SIZE = 128


def tiling_noise(seed, cells):
    """Smooth value noise over a grid of cells x cells that wraps at the image edges."""
    rng = random.Random(seed)
    grid = [[rng.random() for _ in range(cells)] for _ in range(cells)]

    def at(x, y):
        fx, fy = x * cells / SIZE, y * cells / SIZE
        x0, y0 = int(fx) % cells, int(fy) % cells
        x1, y1 = (x0 + 1) % cells, (y0 + 1) % cells
        tx, ty = fx - int(fx), fy - int(fy)
        tx, ty = tx * tx * (3 - 2 * tx), ty * ty * (3 - 2 * ty)
        top = grid[y0][x0] * (1 - tx) + grid[y0][x1] * tx
        bottom = grid[y1][x0] * (1 - tx) + grid[y1][x1] * tx
        return top * (1 - ty) + bottom * ty

    return at


def main():
    broad = tiling_noise(7, 8)
    fine = tiling_noise(11, 32)
    blades = tiling_noise(13, 64)

    def height(x, y):
        return 0.5 * fine(x % SIZE, y % SIZE) + 0.5 * blades(x % SIZE, y % SIZE)

    albedo = []
    for y in range(SIZE):
        row = []
        for x in range(SIZE):
            shade = 0.75 + 0.25 * broad(x, y) + 0.2 * (blades(x, y) - 0.5)
            dry = max(0.0, fine(x, y) - 0.6)
            r = (0.22 + dry * 0.6) * shade
            g = (0.42 + dry * 0.2) * shade
            b = 0.12 * shade
            row += [max(0, min(255, int(round(c * 255)))) for c in (r, g, b)]
        albedo.append(row)
    write_png(os.path.join(OUT, "grassAlbedo.png"), SIZE, SIZE, albedo, 3)

    normal = []
    for y in range(SIZE):
        row = []
        for x in range(SIZE):
            dx = height(x + 1, y) - height(x - 1, y)
            dy = height(x, y + 1) - height(x, y - 1)
            length = math.sqrt(dx * dx + dy * dy + 0.25)
            row += [int(round((c / length * 0.5 + 0.5) * 255)) for c in (-dx, -dy, 0.5)]
        normal.append(row)
    write_png(os.path.join(OUT, "grassNormal.png"), SIZE, SIZE, normal, 3)

    with open(os.path.join(OUT, "grass.txt"), "w") as out:
        out.write("name\tgrass\nalbedo\tgrassAlbedo.png\nnormal\tgrassNormal.png\nroughness\t0.9\nmetalness\t0\nocclusion\t1\n")


if __name__ == "__main__":
    main()
