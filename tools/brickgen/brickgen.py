#!/usr/bin/env python3
"""Writes the brick content that Quorvale ships: basic and special ".blb" brick types with their
icons, the name list "types/test.cs", the vehicle parts with their brick script
"types/vehicles/bricks.txt", and the default print pack (letters, digits and the
punctuation prints the print tool maps typed characters to), with icons.

Standard library only. Usage, from the repository root:
    python3 tools/brickgen/brickgen.py [OUTPUT]      (OUTPUT defaults to game/Assets/brick)
The output is deterministic: running it again rewrites the same bytes.
"""

import math
import os
import sys

sys.dont_write_bytecode = True  # keep the source folder free of caches
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import font  # noqa: E402
import pngwrite  # noqa: E402
import shapes  # noqa: E402

ICON = 64
PRINT = 128
SUPERSAMPLE = 3

# The view: from the front right, above. Screen right, screen up and toward the viewer.
VIEW = shapes.unit((1.0, -1.3, 1.1))
RIGHT = shapes.unit(shapes.cross((0.0, 0.0, 1.0), VIEW))
UP = shapes.cross(VIEW, RIGHT)
LIGHT = shapes.unit((0.5, -0.8, 1.0))

COLOURS = {"TOP": (236, 236, 236), "BOTTOMLOOP": (160, 160, 160), "SIDE": (214, 214, 214),
           "RAMP": (226, 226, 226), "PRINT": (250, 246, 220)}


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    mode = "wb" if isinstance(data, bytes) else "w"
    with open(path, mode, **({} if mode == "wb" else {"newline": "\n", "encoding": "utf-8"})) as out:
        out.write(data)


def render_icon(triangles, size):
    """triangles: (three real-space points, rgb). A shaded view with hidden faces dropped and
    the rest painted back to front, supersampled."""
    big = size * SUPERSAMPLE
    pixels = pngwrite.blank(big, big)
    projected = []
    for points, normal, rgb in triangles:
        if shapes.dot(normal, VIEW) <= 1e-6:
            continue
        light = 0.55 + 0.45 * max(0.0, shapes.dot(normal, LIGHT))
        colour = tuple(min(255, int(c * light)) for c in rgb)
        screen = [(shapes.dot(p, RIGHT), shapes.dot(p, UP)) for p in points]
        depth = sum(shapes.dot(p, VIEW) for p in points) / 3
        projected.append((depth, screen, colour))
    if not projected:
        return pngwrite.png_bytes(size, size, pngwrite.blank(size, size))
    xs = [x for _, s, _ in projected for x, _ in s]
    ys = [y for _, s, _ in projected for _, y in s]
    span = max(max(xs) - min(xs), max(ys) - min(ys))
    scale = big * 0.86 / span
    cx, cy = (max(xs) + min(xs)) / 2, (max(ys) + min(ys)) / 2
    projected.sort(key=lambda item: item[0])
    for _, screen, colour in projected:
        pts = [(big / 2 + (x - cx) * scale, big / 2 - (y - cy) * scale) for x, y in screen]
        fill_triangle(pixels, pts, colour + (255,))
    return pngwrite.png_bytes(size, size, pngwrite.downsample(pixels, SUPERSAMPLE))


def fill_triangle(pixels, pts, colour):
    (x0, y0), (x1, y1), (x2, y2) = pts
    area = (x1 - x0) * (y2 - y0) - (x2 - x0) * (y1 - y0)
    if abs(area) < 1e-9:
        return
    height, width = len(pixels), len(pixels[0])
    for py in range(max(0, int(min(y0, y1, y2))), min(height, int(math.ceil(max(y0, y1, y2))) + 1)):
        row = pixels[py]
        y = py + 0.5
        for px in range(max(0, int(min(x0, x1, x2))), min(width, int(math.ceil(max(x0, x1, x2))) + 1)):
            x = px + 0.5
            w0 = (x1 - x) * (y2 - y) - (x2 - x) * (y1 - y)
            w1 = (x2 - x) * (y0 - y) - (x0 - x) * (y2 - y)
            w2 = (x0 - x) * (y1 - y) - (x1 - x) * (y0 - y)
            if (w0 >= 0 and w1 >= 0 and w2 >= 0) or (w0 <= 0 and w1 <= 0 and w2 <= 0):
                row[px] = colour


def shape_triangles(shape):
    out = []
    for piece in shape.pieces:
        for face in piece.faces:
            rgb = COLOURS[shape.texture_of(face)]
            p = face.points
            for i in range(1, len(p) - 1):
                out.append(([p[0], p[i], p[i + 1]], face.normal, rgb))
    return out


def box_shape(width, length, height):
    w, l = width / 2, length / 2
    piece = shapes.box(-w, w, -l, l, -height / 2, height / 2)
    return shapes.Shape("box", "box", (width, length, height), [piece])


def glyph_image(name, size, scale, ink, background, border=None):
    pixels = pngwrite.blank(size, size, background)
    rows = font.glyph(name)
    left = (size - 5 * scale) // 2
    top = (size - 7 * scale) // 2
    for gy, row in enumerate(rows):
        for gx, on in enumerate(row):
            if not on:
                continue
            for y in range(top + gy * scale, top + (gy + 1) * scale):
                for x in range(left + gx * scale, left + (gx + 1) * scale):
                    pixels[y][x] = ink
    if border:
        for i in range(size):
            for x, y in ((i, 0), (i, size - 1), (0, i), (size - 1, i)):
                pixels[y][x] = border
    return pngwrite.png_bytes(size, size, pixels)


def write_scripted(types, folder, entries, names):
    """Writes each (shape, fields) with its icon, and a "bricks.txt" in the folder whose datablock
    for each shape carries those fields; the shapes' names go onto `names`."""
    script = ""
    for shape, fields in entries:
        write(os.path.join(types, shape.file), shape.blb_text())
        write(os.path.join(types, shape.file[:-4] + ".png"), render_icon(shape_triangles(shape), ICON))
        block = shape.name.replace(" ", "")
        script += ('datablock fxDTSBrickData(brick%sData)\n{\n\tbrickFile = "./%s";\n\tuiName = "%s";\n\t%s;\n};\n\n'
                   % (block, os.path.basename(shape.file), shape.name, fields))
        names.append((shape.name, os.path.basename(shape.file)))
    write(os.path.join(types, folder, "bricks.txt"), script)


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "game/Assets/brick")
    types = os.path.join(root, "types")
    names = []

    for name, file, width, length, height in shapes.basic_bricks():
        write(os.path.join(types, file), "%d %d %d\nBRICK\n" % (width, length, height))
        icon = render_icon(shape_triangles(box_shape(width, length, height)), ICON)
        write(os.path.join(types, file[:-4] + ".png"), icon)
        names.append((name, os.path.basename(file)))

    for shape in shapes.special_shapes():
        write(os.path.join(types, shape.file), shape.blb_text())
        write(os.path.join(types, shape.file[:-4] + ".png"), render_icon(shape_triangles(shape), ICON))
        names.append((shape.name, os.path.basename(shape.file)))

    # Named in the list like the other gameplay bricks; the Vehicle Spawn brick's flag comes from
    # a brick script beside it.
    write_scripted(types, "gameplay", shapes.flagged_shapes(), names)

    write(os.path.join(types, "test.cs"), "".join("%s|%s\n" % entry for entry in names))
    # The brick selector's icon for a type whose own icon is missing or unreadable.
    write(os.path.join(types, "Unknown.png"),
          glyph_image("-qmark", ICON, 7, (48, 48, 48, 255), (150, 150, 150, 255), (110, 110, 110, 255)))

    # The vehicle parts are named by a brick script instead, which alone carries their part.
    parts = [(shape, 'category = "Special";\n\tsubCategory = "Vehicles";\n\tvehiclePart = "%s"' % part)
             for shape, part in shapes.vehicle_shapes()]
    write_scripted(types, "vehicles", parts, names)

    pack = os.path.join(root, "prints", "Print_Letters_Default")
    for name in font.NAMES:
        write(os.path.join(pack, "prints", name + ".png"),
              glyph_image(name, PRINT, 14, (24, 24, 24, 255), (0, 0, 0, 0)))
        write(os.path.join(pack, "icons", name + ".png"),
              glyph_image(name, ICON, 7, (24, 24, 24, 255), (255, 255, 255, 255), (170, 170, 170, 255)))
    print("Wrote %d brick types and %d prints under %s" % (len(names), len(font.NAMES), root))


if __name__ == "__main__":
    main()
