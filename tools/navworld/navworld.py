#!/usr/bin/env python3
"""Writes a seeded world for bot navigation as a binary brick save (version 0 records).

The world covers 320 x 320 studs: walls of 1 x 4 bricks up to five layers high, scattered
plates and pillars, staircases, ledges of 5 and 15 plates, and raised walkways with gaps of one
and two cells. No two bricks share a cell. Written here, apart from the game's own save writer,
so that a writer fault and a reader fault cannot cancel out.

Usage: navworld.py OUTPUT [--seed N] [--bricks N]
"""
import argparse
import random
import struct

SIDE = 320
VERSION0 = 0x00FB84CE


class World:
    def __init__(self):
        self.columns = {}  # (x, z) -> list of (low, high) plates taken
        self.bricks = []  # (x, y, z, width, height, length) at angle 0

    def place(self, x, y, z, w, h, l):
        if x < 0 or z < 0 or x + w > SIDE or z + l > SIDE or y < 0 or not (1 <= w <= 255 and 1 <= h <= 255 and 1 <= l <= 255):
            return False
        footprint = [(cx, cz) for cx in range(x, x + w) for cz in range(z, z + l)]
        for cell in footprint:
            for low, high in self.columns.get(cell, ()):
                if low < y + h and high > y:
                    return False
        for cell in footprint:
            self.columns.setdefault(cell, []).append((y, y + h))
        self.bricks.append((x, y, z, w, h, l))
        return True


def wall(world, rnd, x, z):
    along_x = rnd.random() < 0.5
    pieces = rnd.randint(1, 6)
    layers = rnd.randint(1, 5)
    for layer in range(layers):
        for piece in range(pieces):
            if along_x:
                world.place(x + 4 * piece, 3 * layer, z, 4, 3, 1)
            else:
                world.place(x, 3 * layer, z + 4 * piece, 1, 3, 4)


def plate(world, rnd, x, z):
    # On the ground, or roofing what stands there.
    world.place(x, rnd.choice((0, 0, 15, 16, 18)), z, rnd.randint(1, 4), 1, rnd.randint(1, 4))


def pillar(world, rnd, x, z):
    world.place(x, 0, z, 1, rnd.randint(6, 40), 1)


def staircase(world, rnd, x, z):
    along_x = rnd.random() < 0.5
    for step in range(rnd.randint(3, 8)):
        if along_x:
            world.place(x + 2 * step, 0, z, 2, 2 * (step + 1), 3)
        else:
            world.place(x, 0, z + 2 * step, 3, 2 * (step + 1), 2)


def ledge(world, rnd, x, z):
    world.place(x, 0, z, rnd.randint(2, 5), rnd.choice((5, 15)), rnd.randint(2, 5))


def walkway(world, rnd, x, z):
    along_x = rnd.random() < 0.5
    length = rnd.randint(6, 14)
    gap_at = rnd.randint(2, length - 3)
    gap = rnd.choice((1, 2))
    for at in range(length):
        if gap_at <= at < gap_at + gap:
            continue
        if along_x:
            world.place(x + at, 0, z, 1, 30, 2)
        else:
            world.place(x, 0, z + at, 2, 30, 1)


FEATURES = [(wall, 10), (plate, 4), (pillar, 2), (staircase, 1), (ledge, 1), (walkway, 1)]


def generate(seed, wanted):
    rnd = random.Random(seed)
    world = World()
    makers = [maker for maker, weight in FEATURES for _ in range(weight)]
    attempts = 0
    while len(world.bricks) < wanted and attempts < wanted * 4:
        attempts += 1
        rnd.choice(makers)(world, rnd, rnd.randrange(SIDE), rnd.randrange(SIDE))
    return world.bricks[:wanted]


def write(path, bricks):
    out = bytearray()
    out += struct.pack('<I', VERSION0)
    out += struct.pack('<I', len(bricks))
    out += struct.pack('<I', 0)  # no special type names
    out += struct.pack('<I', len(bricks))
    for (x, y, z, w, h, l) in bricks:
        out += bytes((180, 180, 180, 255))
        out += struct.pack('<fff', x + w / 2.0, (y + h / 2.0) * 0.4, z + l / 2.0)
        out += bytes((w, h, l, 0, 0, 0))  # size, padding, angle, material
    out += struct.pack('<I', 0)  # group 1, always empty
    out += struct.pack('<I', 0)  # special bricks
    with open(path, 'wb') as f:
        f.write(out)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('output')
    parser.add_argument('--seed', type=int, default=1)
    parser.add_argument('--bricks', type=int, default=100000)
    args = parser.parse_args()
    bricks = generate(args.seed, args.bricks)
    write(args.output, bricks)
    print(f'{len(bricks)} bricks written to {args.output}')


if __name__ == '__main__':
    main()
