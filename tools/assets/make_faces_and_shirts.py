#!/usr/bin/env python3
"""Writes the face and shirt images that players can pick, with the standard library only:

  game/Assets/faces/*.png    faces: dark features on a transparent background, drawn over the
                             head's colour
  game/Assets/shirts/*.png   shirt prints: shapes on a transparent background, drawn over the
                             torso's colour

Every image is 64 x 64 RGBA; the decal array scales each to its 256 x 256 layers. Edges are
smoothed by 4 x 4 supersampling. The output is the same on every run. Run from anywhere: paths
are relative to the repository root.
"""
import math
import os

from make_brick_materials import write_png

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
FACES = os.path.join(ROOT, "game", "Assets", "faces")
SHIRTS = os.path.join(ROOT, "game", "Assets", "shirts")
SIZE = 64
SAMPLES = 4

INK = (20, 20, 24)
WHITE = (245, 245, 245)


def disc(cx, cy, r):
    return lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def ellipse(cx, cy, rx, ry):
    return lambda x, y: ((x - cx) / rx) ** 2 + ((y - cy) / ry) ** 2 <= 1.0


def rect(x0, y0, x1, y1):
    return lambda x, y: x0 <= x <= x1 and y0 <= y <= y1


def arc(cx, cy, r, width, start, end):
    """A band of `width` around a circle, between two angles in degrees (0 = right, 90 = down)."""
    def inside(x, y):
        d = math.hypot(x - cx, y - cy)
        if abs(d - r) > width / 2:
            return False
        angle = math.degrees(math.atan2(y - cy, x - cx)) % 360
        return start <= angle <= end
    return inside


def star(cx, cy, outer, inner, points=5):
    corners = []
    for i in range(points * 2):
        radius = outer if i % 2 == 0 else inner
        angle = math.pi * i / points - math.pi / 2
        corners.append((cx + radius * math.cos(angle), cy + radius * math.sin(angle)))

    def inside(x, y):
        # Even-odd rule over the polygon's edges.
        hit = False
        for i, (ax, ay) in enumerate(corners):
            bx, by = corners[i - 1]
            if (ay > y) != (by > y) and x < (bx - ax) * (y - ay) / (by - ay) + ax:
                hit = not hit
        return hit
    return inside


def draw(layers):
    """Layers are (shape, colour) drawn in order, later ones on top; the rest stays transparent."""
    rows = []
    for py in range(SIZE):
        row = []
        for px in range(SIZE):
            total = [0.0, 0.0, 0.0]
            covered = 0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    x = px + (sx + 0.5) / SAMPLES
                    y = py + (sy + 0.5) / SAMPLES
                    colour = None
                    for shape, paint in layers:
                        if shape(x, y):
                            colour = paint
                    if colour is not None:
                        covered += 1
                        for c in range(3):
                            total[c] += colour[c]
            if covered == 0:
                row += [0, 0, 0, 0]
            else:
                row += [int(round(t / covered)) for t in total]
                row.append(int(round(255 * covered / SAMPLES ** 2)))
        rows.append(row)
    return rows


def eyes(y=24, r=3.5):
    return [(disc(22, y, r), INK), (disc(42, y, r), INK)]


FACE_IMAGES = {
    "smile.png": eyes() + [(arc(32, 34, 13, 3.5, 20, 160), INK)],
    # A dark open mouth with the upper teeth showing.
    "grin.png": eyes() + [(ellipse(32, 42, 12, 7), INK), (rect(22, 35, 42, 40), WHITE)],
    "frown.png": eyes() + [(arc(32, 54, 12, 3.5, 205, 335), INK)],
    "surprised.png": eyes(r=4.5) + [(ellipse(32, 44, 5, 7), INK)],
    "wink.png": [(rect(17, 23, 27, 25.5), INK), (disc(42, 24, 3.5), INK), (arc(32, 34, 13, 3.5, 20, 160), INK)],
}

SHIRT_IMAGES = {
    "star.png": [(star(32, 32, 20, 8), (250, 200, 40))],
    "stripes.png": [(lambda x, y, k=k: 8 * k <= y < 8 * k + 4, WHITE) for k in range(8)],
    "tie.png": [(lambda x, y: abs(x - 32) <= 3 + (y - 8) * 0.12 and 8 <= y <= 54, (170, 20, 30)),
                (rect(26, 2, 38, 10), (140, 15, 25))],
}


def main():
    for folder, images in ((FACES, FACE_IMAGES), (SHIRTS, SHIRT_IMAGES)):
        for name, layers in sorted(images.items()):
            write_png(os.path.join(folder, name), SIZE, SIZE, draw(layers), 4)


if __name__ == "__main__":
    main()
