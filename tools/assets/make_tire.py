#!/usr/bin/env python3
"""Writes the wheel that the client draws on vehicles, with the standard library only:

  game/Assets/tire/tire.obj          a tyre: a 24-sided cylinder of radius 0.5 and width 0.4
                                     around the x axis, with its two side faces
  game/Assets/tire/tire.txt          its model descriptor
  game/Assets/tire/tireMaterial.txt  dark rubber
  game/Assets/tire/tireNormal.png    its flat normal map

The output is the same on every run. Run from anywhere: paths are relative to the repository root.
"""
import math
import os
import struct
import zlib

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
FOLDER = os.path.join(ROOT, "game", "Assets", "tire")
SIDES = 24
RADIUS = 0.5
HALF_WIDTH = 0.2


def number(value):
    text = "%.6f" % value
    text = text.rstrip("0").rstrip(".")
    return "0" if text in ("-0", "") else text


def obj_text():
    lines = ["# The wheel drawn on vehicles, made by tools/assets/make_tire.py.", "o Tire"]
    for side in (-1, 1):  # a ring of vertices on each side
        for step in range(SIDES):
            angle = 2 * math.pi * step / SIDES
            lines.append("v %s %s %s" % (number(side * HALF_WIDTH), number(RADIUS * math.cos(angle)),
                                         number(RADIUS * math.sin(angle))))
    lines.append("v %s 0 0" % number(-HALF_WIDTH))  # the two hub centres
    lines.append("v %s 0 0" % number(HALF_WIDTH))
    for step in range(SIDES + 1):
        lines.append("vt %s 0" % number(step / SIDES))
        lines.append("vt %s 1" % number(step / SIDES))
    lines.append("vt 0.5 0.5")
    for step in range(SIDES):
        angle = 2 * math.pi * (step + 0.5) / SIDES
        lines.append("vn 0 %s %s" % (number(math.cos(angle)), number(math.sin(angle))))
    lines.append("vn -1 0 0")
    lines.append("vn 1 0 0")
    left_hub, right_hub = 2 * SIDES + 1, 2 * SIDES + 2
    centre_uv = 2 * (SIDES + 1) + 1
    for step in range(SIDES):
        a, b = step + 1, (step + 1) % SIDES + 1  # left ring
        c, d = a + SIDES, b + SIDES              # right ring
        ua, ub = 2 * step + 1, 2 * step + 3      # uv at the left edge
        normal = step + 1
        lines.append("f %d/%d/%d %d/%d/%d %d/%d/%d" % (a, ua, normal, c, ua + 1, normal, d, ub + 1, normal))
        lines.append("f %d/%d/%d %d/%d/%d %d/%d/%d" % (a, ua, normal, d, ub + 1, normal, b, ub, normal))
        lines.append("f %d/%d/%d %d/%d/%d %d/%d/%d" % (left_hub, centre_uv, SIDES + 1, b, ub, SIDES + 1, a, ua,
                                                       SIDES + 1))
        lines.append("f %d/%d/%d %d/%d/%d %d/%d/%d" % (right_hub, centre_uv, SIDES + 2, c, ua + 1, SIDES + 2, d,
                                                       ub + 1, SIDES + 2))
    return "\n".join(lines) + "\n"


def flat_normal_png(size=4):
    raw = b"".join(b"\x00" + bytes([128, 128, 255]) * size for _ in range(size))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", size, size, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) +
            chunk(b"IEND", b""))


def main():
    os.makedirs(FOLDER, exist_ok=True)
    with open(os.path.join(FOLDER, "tire.obj"), "w", newline="\n") as out:
        out.write(obj_text())
    with open(os.path.join(FOLDER, "tire.txt"), "w", newline="\n") as out:
        out.write("# The wheel drawn on vehicles.\nfile\ttire.obj\nsinglematerial\tAssets/tire/tireMaterial.txt\n")
    with open(os.path.join(FOLDER, "tireMaterial.txt"), "w", newline="\n") as out:
        out.write("name\ttire\nalbedo\t0.08 0.08 0.08\nnormal\ttireNormal.png\nroughness\t0.9\n"
                  "metalness\t0\nocclusion\t1\n")
    with open(os.path.join(FOLDER, "tireNormal.png"), "wb") as out:
        out.write(flat_normal_png())


if __name__ == "__main__":
    main()
