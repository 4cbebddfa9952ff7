#!/usr/bin/env python3
"""Writes the small textures that model loading relies on, with the standard library only:

  game/Assets/dts/scuffedNormal.png     tangent-space normal map with faint scratches
  game/Assets/dts/scuffedRoughness.png  grey roughness, a little uneven
  game/Assets/dts/scuffedOcclusion.png  nearly white ambient occlusion
  game/Assets/cube/cubeNormal.png       flat normal map of the fallback cube

The three scuffed maps share one size (a material's layers must). The output is the same on every
run: the noise comes from a fixed-seed generator. Run from anywhere: paths are relative to the
repository root.
"""
import math
import os
import random
import struct
import zlib

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
SIZE = 64


def write_png(path, width, height, rows):
    """rows: list of bytes objects, 3 bytes (RGB) per pixel."""
    raw = b"".join(b"\x00" + bytes(row) for row in rows)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw, 9))
    png += chunk(b"IEND", b"")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as out:
        out.write(png)


def smooth_noise(rng, size, cell):
    """Value noise that tiles: random values on a coarse grid, bilinearly interpolated."""
    cells = size // cell
    grid = [[rng.random() for _ in range(cells)] for _ in range(cells)]
    field = []
    for y in range(size):
        row = []
        for x in range(size):
            gx, gy = x / cell, y / cell
            x0, y0 = int(gx) % cells, int(gy) % cells
            x1, y1 = (x0 + 1) % cells, (y0 + 1) % cells
            fx, fy = gx - int(gx), gy - int(gy)
            top = grid[y0][x0] * (1 - fx) + grid[y0][x1] * fx
            bottom = grid[y1][x0] * (1 - fx) + grid[y1][x1] * fx
            row.append(top * (1 - fy) + bottom * fy)
        field.append(row)
    return field


def scratches(rng, size, count):
    """A height field that is 1 along a few short straight scratches and 0 elsewhere."""
    field = [[0.0] * size for _ in range(size)]
    for _ in range(count):
        x, y = rng.uniform(0, size), rng.uniform(0, size)
        angle = rng.uniform(0, math.pi)
        length = rng.uniform(size * 0.1, size * 0.35)
        steps = int(length * 2)
        for i in range(steps):
            px = int(x + math.cos(angle) * i * 0.5) % size
            py = int(y + math.sin(angle) * i * 0.5) % size
            field[py][px] = 1.0
    return field


def main():
    rng = random.Random(20240611)
    noise = smooth_noise(rng, SIZE, 8)
    scratch = scratches(rng, SIZE, 14)
    height = [[noise[y][x] * 0.6 - scratch[y][x] * 0.8 for x in range(SIZE)] for y in range(SIZE)]

    normal_rows, rough_rows, occlusion_rows = [], [], []
    for y in range(SIZE):
        normal_row, rough_row, occlusion_row = [], [], []
        for x in range(SIZE):
            dx = height[y][(x + 1) % SIZE] - height[y][(x - 1) % SIZE]
            dy = height[(y + 1) % SIZE][x] - height[(y - 1) % SIZE][x]
            nx, ny, nz = -dx * 0.5, -dy * 0.5, 1.0
            length = math.sqrt(nx * nx + ny * ny + nz * nz)
            normal_row += [int(round((c / length * 0.5 + 0.5) * 255)) for c in (nx, ny, nz)]
            rough = int(round(150 + noise[y][x] * 50 + scratch[y][x] * 40))
            rough_row += [min(rough, 255)] * 3
            occlusion = int(round(255 - noise[y][x] * 25 - scratch[y][x] * 30))
            occlusion_row += [max(occlusion, 0)] * 3
        normal_rows.append(normal_row)
        rough_rows.append(rough_row)
        occlusion_rows.append(occlusion_row)

    dts = os.path.join(ROOT, "game", "Assets", "dts")
    write_png(os.path.join(dts, "scuffedNormal.png"), SIZE, SIZE, normal_rows)
    write_png(os.path.join(dts, "scuffedRoughness.png"), SIZE, SIZE, rough_rows)
    write_png(os.path.join(dts, "scuffedOcclusion.png"), SIZE, SIZE, occlusion_rows)

    flat = [[128, 128, 255] * 4 for _ in range(4)]
    write_png(os.path.join(ROOT, "game", "Assets", "cube", "cubeNormal.png"), 4, 4, flat)


if __name__ == "__main__":
    main()
