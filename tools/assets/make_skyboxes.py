#!/usr/bin/env python3
"""Writes the two skies the sky preset names by default, with the standard library only:

  game/Assets/skyboxes/bluecloud_0.png .. _5.png   a day sky: blue overhead, pale at the horizon,
                                                   soft white clouds, a hazy bottom face
  game/Assets/skyboxes/space_0.png .. _4.png       a night sky: a star field (no bottom face, so
                                                   the renderer mirrors the top one)

Every face is 512 x 512 RGB. Which face is which direction is the sky renderer's rule: image 0 is
up (+y), 1 and 2 are +x and -x, 3 and 4 are +z and -z, 5 is down; on the top and bottom images
the column follows z and the row x, on the x images the column follows y and the row z, on the z
images the column follows x and the row y, each from -1 at the first pixel to +1 at the last. So
each pixel's colour is computed from its direction and the faces meet without seams. Clouds are
three octaves of value noise over the direction, computed at a quarter of the size and smoothly
enlarged; the stars are fixed random directions. Fixed seeds make every run write the same files.
Run from anywhere: paths are relative to the repository root.
"""
import math
import os
import random
import struct
import zlib

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
FOLDER = os.path.join(ROOT, "game", "Assets", "skyboxes")
SIZE = 512
COARSE = 128


def direction(image, u, v):
    """The direction of face coordinates u (column) and v (row), each -1..1, on an image."""
    if image == 0:
        return (v, 1.0, u)
    if image == 5:
        return (v, -1.0, u)
    if image == 1:
        return (1.0, u, v)
    if image == 2:
        return (-1.0, u, v)
    if image == 3:
        return (u, v, 1.0)
    return (u, v, -1.0)


def normalised(d):
    length = math.sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2])
    return (d[0] / length, d[1] / length, d[2] / length)


def lattice(seed):
    rng = random.Random(seed)
    return [rng.random() for _ in range(4096)]


VALUES = lattice(7)


def value_noise(x, y, z):
    xi, yi, zi = math.floor(x), math.floor(y), math.floor(z)
    fx, fy, fz = x - xi, y - yi, z - zi
    fx, fy, fz = fx * fx * (3 - 2 * fx), fy * fy * (3 - 2 * fy), fz * fz * (3 - 2 * fz)

    def at(i, j, k):
        return VALUES[((i * 73856093) ^ (j * 19349663) ^ (k * 83492791)) & 4095]

    def lerp(a, b, t):
        return a + (b - a) * t

    x0 = lerp(lerp(at(xi, yi, zi), at(xi + 1, yi, zi), fx), lerp(at(xi, yi + 1, zi), at(xi + 1, yi + 1, zi), fx), fy)
    x1 = lerp(lerp(at(xi, yi, zi + 1), at(xi + 1, yi, zi + 1), fx),
              lerp(at(xi, yi + 1, zi + 1), at(xi + 1, yi + 1, zi + 1), fx), fy)
    return lerp(x0, x1, fz)


def cloud_cover(d):
    """0 clear to 1 thick, thinning towards the horizon and absent below it."""
    if d[1] <= 0.02:
        return 0.0
    total, scale, weight = 0.0, 3.0, 0.5
    for _ in range(3):
        total += weight * value_noise(d[0] * scale, d[1] * scale * 2, d[2] * scale)
        scale, weight = scale * 2.1, weight * 0.5
    cover = max(0.0, (total / 0.875 - 0.5) * 2.6)
    return min(1.0, cover) * min(1.0, d[1] * 4)


def day_colour(d, cover):
    up = d[1]
    if up >= 0:
        t = up ** 0.6
        sky = (0.78 + (0.22 - 0.78) * t, 0.86 + (0.46 - 0.86) * t, 0.95 + (0.86 - 0.95) * t)
    else:
        t = min(1.0, -up * 3)
        sky = (0.78 + (0.52 - 0.78) * t, 0.84 + (0.56 - 0.84) * t, 0.9 + (0.6 - 0.9) * t)
    shade = 0.97 - 0.12 * cover
    return tuple(s + (shade - s) * cover for s in sky)


def enlarge(coarse):
    """Bilinear enlargement of a COARSE x COARSE grid of values to SIZE x SIZE rows."""
    ratio = COARSE / SIZE
    rows = []
    for y in range(SIZE):
        gy = min(max((y + 0.5) * ratio - 0.5, 0), COARSE - 1)
        y0 = int(gy)
        y1, ty = min(y0 + 1, COARSE - 1), gy - y0
        row = []
        for x in range(SIZE):
            gx = min(max((x + 0.5) * ratio - 0.5, 0), COARSE - 1)
            x0 = int(gx)
            x1, tx = min(x0 + 1, COARSE - 1), gx - x0
            top = coarse[y0][x0] + (coarse[y0][x1] - coarse[y0][x0]) * tx
            bottom = coarse[y1][x0] + (coarse[y1][x1] - coarse[y1][x0]) * tx
            row.append(top + (bottom - top) * ty)
        rows.append(row)
    return rows


def day_face(image):
    coarse = [[cloud_cover(normalised(direction(image, (x + 0.5) / COARSE * 2 - 1, (y + 0.5) / COARSE * 2 - 1)))
               for x in range(COARSE)] for y in range(COARSE)]
    cover = enlarge(coarse)
    pixels = []
    for y in range(SIZE):
        row = []
        v = (y + 0.5) / SIZE * 2 - 1
        for x in range(SIZE):
            d = normalised(direction(image, (x + 0.5) / SIZE * 2 - 1, v))
            row.append(day_colour(d, cover[y][x]))
        pixels.append(row)
    return pixels


def star_directions(count, seed):
    rng = random.Random(seed)
    stars = []
    for _ in range(count):
        z = rng.uniform(-1, 1)
        angle = rng.uniform(0, 2 * math.pi)
        r = math.sqrt(1 - z * z)
        brightness = rng.random() ** 3
        tint = rng.choice(((1.0, 1.0, 1.0), (0.8, 0.87, 1.0), (1.0, 0.92, 0.8)))
        stars.append(((r * math.cos(angle), z, r * math.sin(angle)), brightness, tint))
    return stars


STARS = star_directions(9000, 3)


def face_position(image, d):
    """Where direction d lands on an image, as pixel coordinates, or None when on another face."""
    m = (abs(d[0]), abs(d[1]), abs(d[2]))
    if m[1] >= m[0] and m[1] >= m[2]:
        if (image == 0) != (d[1] >= 0) or image not in (0, 5):
            return None
        across, column, row = m[1], d[2], d[0]
    elif m[0] >= m[2]:
        if image != (1 if d[0] > 0 else 2):
            return None
        across, column, row = m[0], d[1], d[2]
    else:
        if image != (3 if d[2] > 0 else 4):
            return None
        across, column, row = m[2], d[0], d[1]
    return ((column / across + 1) * 0.5 * SIZE - 0.5, (row / across + 1) * 0.5 * SIZE - 0.5)


def space_face(image):
    base = (0.005, 0.006, 0.014)
    pixels = [[base] * SIZE for _ in range(SIZE)]
    for d, brightness, tint in STARS:
        spot = face_position(image, d)
        if not spot:
            continue
        cx, cy = spot
        light = 0.25 + 0.75 * brightness
        reach = 1 if brightness > 0.5 else 0
        for y in range(int(round(cy)) - reach, int(round(cy)) + reach + 1):
            for x in range(int(round(cx)) - reach, int(round(cx)) + reach + 1):
                if 0 <= x < SIZE and 0 <= y < SIZE:
                    fall = max(0.0, 1 - math.hypot(x - cx, y - cy) / 1.5)
                    old = pixels[y][x]
                    pixels[y][x] = tuple(min(1.0, o + light * fall * t) for o, t in zip(old, tint))
    return pixels


def write_png(path, pixels):
    raw = bytearray()
    previous = bytes(SIZE * 3)
    for row in pixels:
        line = bytes(max(0, min(255, int(round(c * 255)))) for pixel in row for c in pixel)
        raw.append(2)  # the "up" filter: smooth skies compress to little
        raw.extend((a - b) & 255 for a, b in zip(line, previous))
        previous = line

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 2, 0, 0, 0)
    with open(path, "wb") as file:
        file.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(raw), 9)) +
                   chunk(b"IEND", b""))


def main():
    os.makedirs(FOLDER, exist_ok=True)
    for image in range(6):
        write_png(os.path.join(FOLDER, "bluecloud_%d.png" % image), day_face(image))
    for image in range(5):
        write_png(os.path.join(FOLDER, "space_%d.png" % image), space_face(image))


if __name__ == "__main__":
    main()
