#!/usr/bin/env python3
"""Writes the hats players can wear in the appearance editor, with the standard library only:

  game/Assets/vazovevuv/parts/top_hat.obj, top_hat.txt   a tall top hat with a wide brim
  game/Assets/vazovevuv/parts/cap.obj, cap.txt           a flat cap with a visor to the front (-z)

Each descriptor's "attach" line names the player model's "Head" mesh; they share the player model's
white material, so the appearance's hat colour shows as chosen (every descriptor in the folder is
listed as a hat, so no other ".txt" file may sit there). Sizes are world units: the
player's head is a 1.2 cube whose node sits at its bottom, so the hats start 1.2 up.

The output is the same on every run. Run from anywhere: paths are relative to the repository root.
"""
import math
import os

from make_tire import number

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
FOLDER = os.path.join(ROOT, "game", "Assets", "vazovevuv", "parts")
SIDES = 20
HEAD_TOP = 1.2


class Mesh:
    def __init__(self, name):
        self.lines = ["o " + name]
        self.vertices = 0
        self.normals = 0

    def vertex(self, x, y, z):
        self.lines.append("v %s %s %s" % (number(x), number(y), number(z)))
        self.vertices += 1
        return self.vertices

    def normal(self, x, y, z):
        self.lines.append("vn %s %s %s" % (number(x), number(y), number(z)))
        self.normals += 1
        return self.normals

    def face(self, normal, *corners):
        self.lines.append("f " + " ".join("%d//%d" % (corner, normal) for corner in corners))

    def cylinder(self, radius, bottom, top):
        """A closed cylinder around the y axis."""
        low = [self.vertex(radius * math.cos(2 * math.pi * s / SIDES), bottom,
                           radius * math.sin(2 * math.pi * s / SIDES)) for s in range(SIDES)]
        high = [self.vertex(radius * math.cos(2 * math.pi * s / SIDES), top,
                            radius * math.sin(2 * math.pi * s / SIDES)) for s in range(SIDES)]
        for s in range(SIDES):
            angle = 2 * math.pi * (s + 0.5) / SIDES
            n = self.normal(math.cos(angle), 0, math.sin(angle))
            t = (s + 1) % SIDES
            self.face(n, low[s], high[t], low[t])
            self.face(n, low[s], high[s], high[t])
        up, down = self.normal(0, 1, 0), self.normal(0, -1, 0)
        for s in range(1, SIDES - 1):
            self.face(up, high[0], high[s + 1], high[s])
            self.face(down, low[0], low[s], low[s + 1])

    def box(self, x0, y0, z0, x1, y1, z1):
        corners = [self.vertex(x, y, z) for z in (z0, z1) for y in (y0, y1) for x in (x0, x1)]
        sides = [((-1, 0, 0), (0, 4, 6, 2)), ((1, 0, 0), (1, 3, 7, 5)), ((0, -1, 0), (0, 1, 5, 4)),
                 ((0, 1, 0), (2, 6, 7, 3)), ((0, 0, -1), (0, 2, 3, 1)), ((0, 0, 1), (4, 5, 7, 6))]
        for direction, (a, b, c, d) in sides:
            n = self.normal(*direction)
            self.face(n, corners[a], corners[b], corners[c])
            self.face(n, corners[a], corners[c], corners[d])


def top_hat():
    mesh = Mesh("TopHat")
    mesh.cylinder(0.85, HEAD_TOP, HEAD_TOP + 0.08)
    mesh.cylinder(0.55, HEAD_TOP + 0.08, HEAD_TOP + 1.0)
    return mesh


def cap():
    mesh = Mesh("Cap")
    mesh.cylinder(0.64, HEAD_TOP - 0.05, HEAD_TOP + 0.3)
    mesh.box(-0.5, HEAD_TOP - 0.05, -1.05, 0.5, HEAD_TOP + 0.03, -0.5)
    return mesh


def main():
    os.makedirs(FOLDER, exist_ok=True)
    for name, mesh in (("top_hat", top_hat()), ("cap", cap())):
        with open(os.path.join(FOLDER, name + ".obj"), "w", newline="\n") as out:
            out.write("# A hat of the player model, made by tools/assets/make_hats.py.\n" + "\n".join(mesh.lines) + "\n")
        with open(os.path.join(FOLDER, name + ".txt"), "w", newline="\n") as out:
            out.write("# A hat worn on the player model's head, made by tools/assets/make_hats.py.\n"
                      "file\t%s.obj\nsinglematerial\tAssets/vazovevuv/vazovevuvMaterial.txt\nattach\tHead\n" % name)


if __name__ == "__main__":
    main()
