"""Brick shapes as unions of convex pieces, and their ".blb" text.

Shapes are described in the file's own axes: x across the width in studs, y along the length in
studs, z up in plates; the origin is the centre of the brick's box. Inside a Piece the points
are kept in true proportions (a plate is 0.4 studs high), so normals are real surface normals,
which is what the file carries; positions go back to plate units when written.
"""

PLATE = 0.4

import math


def sub(a, b):
    return (a[0] - b[0], a[1] - b[1], a[2] - b[2])


def cross(a, b):
    return (a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0])


def dot(a, b):
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]


def unit(v):
    length = math.sqrt(dot(v, v))
    return (v[0] / length, v[1] / length, v[2] / length) if length > 0 else v


class Face:
    """A convex planar polygon with an outward normal, a texture and optional vertex normals."""

    def __init__(self, points, texture=None, normals=None):
        self.points = points
        self.texture = texture
        self.normals = normals
        self.normal = None


class Piece:
    """A convex solid given by its faces; the faces are turned to point away from its centre."""

    def __init__(self, faces):
        self.faces = faces
        for face in faces:
            face.points = [(q[0], q[1], q[2] * PLATE) for q in face.points]
        every = [p for f in faces for p in f.points]
        self.centre = tuple(sum(p[i] for p in every) / len(every) for i in range(3))
        for face in faces:
            p = face.points
            n = (0.0, 0.0, 0.0)
            for i in range(1, len(p) - 1):
                c = cross(sub(p[i], p[0]), sub(p[i + 1], p[0]))
                n = (n[0] + c[0], n[1] + c[1], n[2] + c[2])
            n = unit(n)
            middle = tuple(sum(q[i] for q in p) / len(p) for i in range(3))
            if dot(n, sub(middle, self.centre)) < 0:
                n = (-n[0], -n[1], -n[2])
                face.points = list(reversed(p))
                if face.normals:
                    face.normals = list(reversed(face.normals))
            face.normal = n

    def contains(self, point, slack=1e-6):
        for face in self.faces:
            if dot(sub(point, face.points[0]), face.normal) > slack:
                return False
        return True


def prism(profile, axis, low, high):
    """Extrudes a convex 2D profile along one axis ("x" or "z") from low to high."""
    def place(a, b, t):
        return (t, a, b) if axis == "x" else (a, b, t)
    faces = [Face([place(a, b, low) for a, b in profile]), Face([place(a, b, high) for a, b in profile])]
    for i in range(len(profile)):
        a, b = profile[i], profile[(i + 1) % len(profile)]
        faces.append(Face([place(a[0], a[1], low), place(b[0], b[1], low),
                           place(b[0], b[1], high), place(a[0], a[1], high)]))
    return Piece(faces)


def box(x0, x1, y0, y1, z0, z1):
    return prism([(x0, y0), (x1, y0), (x1, y1), (x0, y1)], "z", z0, z1)


def cylinder(radius, z0, z1, sides=16, top_radius=None):
    """A round column or cone (top_radius 0) with smooth side normals."""
    if top_radius is None:
        top_radius = radius
    ring = [(math.cos(2 * math.pi * (i + 0.5) / sides), math.sin(2 * math.pi * (i + 0.5) / sides)) for i in range(sides)]
    slope = (radius - top_radius) / ((z1 - z0) * PLATE)
    faces = [Face([(radius * c, radius * s, z0) for c, s in ring])]
    if top_radius > 0:
        faces.append(Face([(top_radius * c, top_radius * s, z1) for c, s in ring]))
    for i in range(sides):
        (c0, s0), (c1, s1) = ring[i], ring[(i + 1) % sides]
        n0, n1 = unit((c0, s0, slope)), unit((c1, s1, slope))
        if top_radius > 0:
            points = [(radius * c0, radius * s0, z0), (radius * c1, radius * s1, z0),
                      (top_radius * c1, top_radius * s1, z1), (top_radius * c0, top_radius * s0, z1)]
            normals = [n0, n1, n1, n0]
        else:
            apex = unit((c0 + c1, s0 + s1, 2 * slope))
            points = [(radius * c0, radius * s0, z0), (radius * c1, radius * s1, z0), (0.0, 0.0, z1)]
            normals = [n0, n1, apex]
        faces.append(Face(points, normals=normals))
    return Piece(faces)


def pyramid(half_w, half_l, z0, z1):
    base = [(-half_w, -half_l, z0), (half_w, -half_l, z0), (half_w, half_l, z0), (-half_w, half_l, z0)]
    apex = (0.0, 0.0, z1)
    faces = [Face(base)]
    for i in range(4):
        faces.append(Face([base[i], base[(i + 1) % 4], apex]))
    return Piece(faces)


class Shape:
    """One special brick: size (width, length, height in plates), pieces, collision boxes and the
    face that carries a print (a predicate on the face's normal), if any."""

    def __init__(self, name, file, size, pieces, boxes=None, print_face=None, kind="SPECIAL"):
        self.name = name
        self.file = file
        self.size = size
        self.pieces = pieces
        self.boxes = boxes  # None: no collision boxes, the hull of the faces is used
        self.print_face = print_face
        self.kind = kind

    def texture_of(self, face):
        if face.texture:
            return face.texture
        n = face.normal
        if self.print_face and self.print_face(face):
            return "PRINT"
        if n[2] > 0.99:
            return "TOP"
        if n[2] < -0.99:
            return "BOTTOMLOOP"
        if n[2] > 0.1:
            return "RAMP"
        return "SIDE"

    def filled(self, x, y, z):
        return any(piece.contains((x, y, z)) for piece in self.pieces)

    def grid_lines(self):
        """Blocks from the greatest length position down, rows from the top, characters along
        increasing x."""
        w, l, h = self.size
        blocks = []
        for block in range(l):
            y = l / 2 - block - 0.5
            rows = []
            for row in range(h):
                z = h / 2 - row - 0.5
                line = ""
                for k in range(w):
                    x = -w / 2 + k + 0.5
                    if not self.filled(x, y, z * PLATE):
                        line += "-"
                    elif h == 1:
                        line += "b"
                    elif row == 0:
                        line += "u"
                    elif row == h - 1:
                        line += "d"
                    else:
                        line += "X"
                rows.append(line)
            blocks.append(rows)
        return blocks

    def quads(self):
        """(section, texture, four points, four uvs, four normals) for every face, polygons split
        into fan quads (a triangle repeats its last corner)."""
        w, l, h = self.size
        out = []
        for piece in self.pieces:
            for face in piece.faces:
                texture = self.texture_of(face)
                section = self.section_of(face)
                p = face.points
                normals = face.normals or [face.normal] * len(p)
                uv = self.uvs(face, texture)
                i = 1
                while i < len(p) - 1:
                    index = [0, i, i + 1, i + 2 if i + 2 < len(p) else i + 1]
                    out.append((section, texture, [p[j] for j in index], [uv[j] for j in index],
                                [normals[j] for j in index]))
                    i += 2
        return out

    def section_of(self, face):
        w, l, h = self.size
        n = face.normal
        on = lambda axis, value: all(abs(q[axis] - value) < 1e-6 for q in face.points)
        if n[2] > 0.99 and on(2, h / 2 * PLATE):
            return "top"
        if n[2] < -0.99 and on(2, -h / 2 * PLATE):
            return "bottom"
        if n[1] > 0.99 and on(1, l / 2):
            return "north"
        if n[0] > 0.99 and on(0, w / 2):
            return "east"
        if n[1] < -0.99 and on(1, -l / 2):
            return "south"
        if n[0] < -0.99 and on(0, -w / 2):
            return "west"
        return "omni"

    def uvs(self, face, texture):
        n = face.normal
        if abs(n[2]) >= max(abs(n[0]), abs(n[1])):
            coords = [(q[0], q[1]) for q in face.points]
        elif abs(n[0]) >= abs(n[1]):
            coords = [(q[1], q[2]) for q in face.points]
        else:
            coords = [(q[0], q[2]) for q in face.points]
        if texture == "PRINT":  # a print covers its face exactly once
            us = [c[0] for c in coords]
            vs = [c[1] for c in coords]
            du = (max(us) - min(us)) or 1
            dv = (max(vs) - min(vs)) or 1
            coords = [((u - min(us)) / du, 1 - (v - min(vs)) / dv) for u, v in coords]
        return coords

    def blb_text(self):
        w, l, h = self.size
        lines = ["%d %d %d" % (w, l, h), self.kind, ""]
        if self.kind == "SPECIAL":
            for rows in self.grid_lines():
                lines += rows
                lines.append("")
        boxes = self.boxes or []
        lines.append(str(len(boxes)))
        for centre, size in boxes:
            lines.append("")
            lines.append(fmt(centre))
            lines.append(fmt(size))
        lines.append("COVERAGE:")
        for _ in range(6):
            lines.append("0 : 0")
        quads = self.quads()
        for section in ("top", "bottom", "north", "east", "south", "west", "omni"):
            mine = [q for q in quads if q[0] == section]
            lines.append("---------------- %s quads:" % section)
            lines.append(str(len(mine)))
            for _, texture, points, uvs, normals in mine:
                lines.append("")
                lines.append("TEX:" + texture)
                lines.append("POSITION:")
                lines += [fmt((p[0], p[1], p[2] / PLATE)) for p in points]
                lines.append("UV COORDS:")
                lines += [fmt(u) for u in uvs]
                lines.append("NORMALS:")
                lines += [fmt(n) for n in normals]
        return "\n".join(lines) + "\n"


def fmt(values):
    out = []
    for v in values:
        text = ("%.5f" % v).rstrip("0").rstrip(".")
        out.append("0" if text in ("-0", "") else text)
    return " ".join(out)


def ramp_profile(length, height, lip, run):
    """(y, z) outline of a ramp rising toward +y over `run` studs from a lip of `lip` plates."""
    hl, hh = length / 2, height / 2
    return [(-hl, -hh), (hl, -hh), (hl, hh), (-hl + run, hh), (-hl, -hh + lip)]


def special_shapes():
    shapes = []
    top = lambda face: face.normal[2] > 0.99
    front = lambda face: face.normal[1] < -0.99

    for name, file, radius, height in (("1x1 Round", "1x1round.blb", 0.5, 3), ("1x1F Round", "1x1fround.blb", 0.5, 1),
                                       ("2x2 Round", "2x2round.blb", 1.0, 3), ("2x2F Round", "2x2fround.blb", 1.0, 1)):
        size = (int(radius * 2), int(radius * 2), height)
        shapes.append(Shape(name, "rounds/" + file, size, [cylinder(radius, -height / 2, height / 2)]))
    for name, file, radius, height in (("1x1 Cone", "1x1cone.blb", 0.5, 3), ("2x2 Cone", "2x2cone.blb", 1.0, 6)):
        size = (int(radius * 2), int(radius * 2), height)
        shapes.append(Shape(name, "rounds/" + file, size, [cylinder(radius, -height / 2, height / 2, top_radius=0)]))

    for name, file, width, length, run in (("45° Ramp 1x", "ramp45_1x.blb", 1, 2, 1), ("45° Ramp 2x", "ramp45_2x.blb", 2, 2, 1),
                                           ("25° Ramp 2x", "ramp25_2x.blb", 2, 3, 2), ("45° Ramp 4x", "ramp45_4x.blb", 4, 2, 1)):
        profile = ramp_profile(length, 3, 1, run)
        shapes.append(Shape(name, "ramps/" + file, (width, length, 3), [prism(profile, "x", -width / 2, width / 2)]))
    inverted = [(y, -z) for y, z in ramp_profile(2, 3, 1, 1)]
    shapes.append(Shape("-45° Ramp 2x", "ramps/ramp45_2x_inverted.blb", (2, 2, 3), [prism(inverted, "x", -1, 1)]))
    shapes.append(Shape("2x2 Pyramid", "ramps/2x2pyramid.blb", (2, 2, 3), [pyramid(1, 1, -1.5, 1.5)]))

    for name, file, width, length, height, triangle in (
            ("2x2F Wedge", "2x2fwedge.blb", 2, 2, 1, [(-1, -1), (1, -1), (1, 1)]),
            ("2x2 Wedge", "2x2wedge.blb", 2, 2, 3, [(-1, -1), (1, -1), (1, 1)]),
            ("2x4F Wedge Right", "2x4fwedgeright.blb", 2, 4, 1, [(-1, -2), (1, -2), (1, 2)]),
            ("2x4F Wedge Left", "2x4fwedgeleft.blb", 2, 4, 1, [(-1, -2), (1, -2), (-1, 2)])):
        shapes.append(Shape(name, "wedges/" + file, (width, length, height),
                            [prism(triangle, "z", -height / 2, height / 2)]))

    for name, file, width, length in (("1x1F Print", "1x1fprint.blb", 1, 1), ("1x2F Print", "1x2fprint.blb", 1, 2),
                                      ("2x2F Print", "2x2fprint.blb", 2, 2)):
        shapes.append(Shape(name, "prints/" + file, (width, length, 1),
                            [box(-width / 2, width / 2, -length / 2, length / 2, -0.5, 0.5)],
                            boxes=[((0, 0, 0), (width, length, 1))], print_face=top, kind="SPECIALBRICK"))
    shapes.append(Shape("1x1 Print", "prints/1x1print.blb", (1, 1, 3), [box(-0.5, 0.5, -0.5, 0.5, -1.5, 1.5)],
                        boxes=[((0, 0, 0), (1, 1, 3))], print_face=front, kind="SPECIALBRICK"))

    shapes.append(Shape("2x2 Steps", "special/2x2steps.blb", (2, 2, 6),
                        [box(-1, 1, -1, 1, -3, 0), box(-1, 1, 0, 1, 0, 3)],
                        boxes=[((0, 0, -1.5), (2, 2, 3)), ((0, 0.5, 1.5), (2, 1, 3))]))
    return shapes


def basic_bricks():
    """(display name, relative file, width, length, height) of every plain box type."""
    out = []
    for w, l in ((1, 1), (1, 2), (1, 3), (1, 4), (1, 6), (1, 8), (1, 10), (1, 12), (1, 16),
                 (2, 2), (2, 3), (2, 4), (2, 6), (2, 8), (2, 10)):
        out.append(("%dx%d" % (w, l), "bricks/%dx%d.blb" % (w, l), w, l, 3))
    for w, l in ((1, 1), (1, 2), (1, 3), (1, 4), (1, 6), (1, 8), (1, 10), (1, 12), (1, 16),
                 (2, 2), (2, 3), (2, 4), (2, 6), (2, 8), (2, 10), (4, 4), (4, 6), (4, 8), (6, 6), (6, 8), (8, 8)):
        out.append(("%dx%dF" % (w, l), "plates/%dx%df.blb" % (w, l), w, l, 1))
    for s in (16, 32, 48, 64):
        out.append(("%dx%d Base" % (s, s), "baseplates/%dx%dbase.blb" % (s, s), s, s, 1))
    for w, l in ((1, 1), (1, 2), (2, 2)):
        out.append(("%dx%dx5" % (w, l), "tall/%dx%dx5.blb" % (w, l), w, l, 15))
    return out
