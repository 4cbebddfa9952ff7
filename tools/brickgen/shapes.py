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
    """Extrudes a convex 2D profile along one axis ("x", "y" or "z") from low to high."""
    def place(a, b, t):
        return {"x": (t, a, b), "y": (a, t, b)}.get(axis, (a, b, t))
    faces = [Face([place(a, b, low) for a, b in profile]), Face([place(a, b, high) for a, b in profile])]
    for i in range(len(profile)):
        a, b = profile[i], profile[(i + 1) % len(profile)]
        faces.append(Face([place(a[0], a[1], low), place(b[0], b[1], low),
                           place(b[0], b[1], high), place(a[0], a[1], high)]))
    return Piece(faces)


def box(x0, x1, y0, y1, z0, z1):
    return prism([(x0, y0), (x1, y0), (x1, y1), (x0, y1)], "z", z0, z1)


def cylinder(radius, z0, z1, sides=16, top_radius=None, centre=(0.0, 0.0)):
    """A round column or cone (top_radius 0) with smooth side normals, standing on centre."""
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
    if centre != (0.0, 0.0):
        for face in faces:
            face.points = [(q[0] + centre[0], q[1] + centre[1], q[2]) for q in face.points]
    return Piece(faces)


def pyramid(half_w, half_l, z0, z1):
    base = [(-half_w, -half_l, z0), (half_w, -half_l, z0), (half_w, half_l, z0), (-half_w, half_l, z0)]
    apex = (0.0, 0.0, z1)
    faces = [Face(base)]
    for i in range(4):
        faces.append(Face([base[i], base[(i + 1) % 4], apex]))
    return Piece(faces)


def solid(planes):
    """The convex solid a*x + b*y + c*z <= d of every plane (a, b, c, d), in file units (z in
    plates): its corners are the points where three planes meet inside all the others."""
    corners = []
    for i in range(len(planes)):
        for j in range(i + 1, len(planes)):
            for k in range(j + 1, len(planes)):
                point = meet(planes[i], planes[j], planes[k])
                if point is None or any(dot(p[:3], point) > p[3] + 1e-6 for p in planes):
                    continue
                point = tuple(round(v, 6) + 0.0 for v in point)
                if point not in corners:
                    corners.append(point)
    faces = []
    for plane in planes:
        on = [q for q in corners if abs(dot(plane[:3], q) - plane[3]) < 1e-6]
        if len(on) < 3:
            continue
        n = unit(plane[:3])
        u = unit(cross(n, (1.0, 0.0, 0.0) if abs(n[0]) < 0.9 else (0.0, 1.0, 0.0)))
        v = cross(n, u)
        middle = tuple(sum(q[i] for q in on) / len(on) for i in range(3))
        on.sort(key=lambda q: math.atan2(dot(sub(q, middle), v), dot(sub(q, middle), u)))
        faces.append(Face(on))
    return Piece(faces)


def meet(a, b, c):
    det = dot(a[:3], cross(b[:3], c[:3]))
    if abs(det) < 1e-9:
        return None
    bc, ca, ab = cross(b[:3], c[:3]), cross(c[:3], a[:3]), cross(a[:3], b[:3])
    return tuple((a[3] * bc[i] + b[3] * ca[i] + c[3] * ab[i]) / det for i in range(3))


def bounds(width, length, height):
    w, l, h = width / 2, length / 2, height / 2
    return [(1, 0, 0, w), (-1, 0, 0, w), (0, 1, 0, l), (0, -1, 0, l), (0, 0, 1, h), (0, 0, -1, h)]


def slope(size, axis, sign, lip, run, inverted=False):
    """The plane of a slope that climbs along axis (0 x, 1 y) in the direction of sign, from a lip
    of `lip` plates at the low edge to the full height `run` studs further on."""
    half, h = size[axis] / 2, size[2] / 2
    rise = (size[2] - lip) / run
    normal = [0.0, 0.0, -1.0 if inverted else 1.0]
    normal[axis] = -rise * sign
    return (normal[0], normal[1], normal[2], -h + lip + rise * half)


def sloped(size, slopes, inverted=False):
    """A box of size cut by slopes given as (axis, sign, lip, run)."""
    return solid(bounds(*size) + [slope(size, axis, sign, lip, run, inverted) for axis, sign, lip, run in slopes])


def arch(width, length, height, opening, clearance, up=False, steps=8):
    """A bridge of one stud-row: legs at both ends and a half-round opening `opening` studs wide
    and `clearance` plates high beneath (above, for an upturned arch) the deck."""
    hw, hl, hh, r = width / 2, length / 2, height / 2, opening / 2
    flip = -1 if up else 1
    pieces = [box(-hw, hw, -hl, -r, -hh, hh), box(-hw, hw, r, hl, -hh, hh)]
    ys = [-r + opening * i / steps for i in range(steps + 1)]
    rim = [(y, -hh + clearance * math.sqrt(max(0.0, 1 - (y / r) ** 2))) for y in ys]
    for (y0, z0), (y1, z1) in zip(rim, rim[1:]):
        profile = [(y0, flip * z0), (y1, flip * z1), (y1, flip * hh), (y0, flip * hh)]
        pieces.append(prism(profile, "x", -hw, hw))
    return pieces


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
        if texture == "PRINT":  # a print covers its face exactly once, read from outside
            if abs(n[2]) < max(abs(n[0]), abs(n[1])):
                # Seen from outside, +y is to the right of a face looking along +x and -x to the
                # right of one looking along +y; the others run the other way.
                flip = n[0] < 0 if abs(n[0]) >= abs(n[1]) else n[1] > 0
                if flip:
                    coords = [(-u, v) for u, v in coords]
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
    return shapes + common_shapes()


def vehicle_shapes():
    """The vehicle parts: (shape, part) for the wheels, whose round face stands across their
    length (their width in studs is their height x 0.4, their diameter), the steering wheel and
    the seat. A "bricks.txt" beside them names each one's part."""
    out = []
    for name, file, width, length in (("Small Wheel", "smallwheel.blb", 2, 1), ("Large Wheel", "largewheel.blb", 4, 2)):
        height = int(round(width / PLATE))
        sides = 16
        ring = [(width / 2 * math.cos(2 * math.pi * (i + 0.5) / sides),
                 height / 2 * math.sin(2 * math.pi * (i + 0.5) / sides)) for i in range(sides)]
        out.append((Shape(name, "vehicles/" + file, (width, length, height), [prism(ring, "y", -length / 2, length / 2)]),
                    "wheel"))
    out.append((Shape("Steering Wheel", "vehicles/steeringwheel.blb", (1, 1, 3),
                      [box(-0.15, 0.15, -0.15, 0.15, -1.5, 0.5), cylinder(0.5, 0.5, 1.5)]), "steering"))
    out.append((Shape("Seat", "vehicles/seat.blb", (2, 2, 3),
                      [box(-1, 1, -1, 1, -1.5, -0.5), box(-1, 1, 0.5, 1, -0.5, 1.5)],
                      boxes=[((0, 0, -1), (2, 2, 1)), ((0, 0.75, 0.5), (2, 0.5, 2))]), "seat"))
    return out


def flagged_shapes():
    """Gameplay bricks that a "bricks.txt" beside them gives a flag: (shape, datablock field).
    Only special types carry such flags, so these are written as special shapes."""
    return [(Shape("Vehicle Spawn", "gameplay/vehiclespawn.blb", (8, 8, 1), [box(-4, 4, -4, 4, -0.5, 0.5)],
                   boxes=[((0, 0, 0), (8, 8, 1))]), 'vehicleSpawn = "true"')]


# Shapes too big for an occupancy grid are written as "SPECIALBRICK": they fill their whole box.
GRID_LIMIT = 4096


def ramp_family():
    """The ramps, crests and corners named the way Blockland's default bricks are: (name, file,
    size, slopes, inverted). Every ramp has a lip of one plate; a corner is two ramps crossed."""
    out = []
    # angle: (length in studs, height in plates, run of the slope in studs); a corner is length square
    kinds = {"25": (3, 3, 2), "45": (2, 3, 1), "72": (2, 9, 1), "80": (2, 15, 1)}
    have = {("45", 1), ("45", 2), ("25", 2), ("45", 4)}
    for angle, (length, height, run) in kinds.items():
        for inverted in (False, True):
            sign = "-" if inverted else ""
            tag = "_inverted" if inverted else ""
            for width in (1, 2, 4):
                if not inverted and (angle, width) in have or inverted and (angle, width) == ("45", 2):
                    continue  # written with the original set above
                out.append(("%s%s° Ramp %dx" % (sign, angle, width), "ramp%s_%dx%s.blb" % (angle, width, tag),
                            (width, length, height), [(1, 1, 1, run)], inverted))
            out.append(("%s%s° Ramp Corner" % (sign, angle), "ramp%s_corner%s.blb" % (angle, tag),
                        (length, length, height), [(1, 1, 1, run), (0, 1, 1, run)], inverted))
    out.append(("25° Center Diag Ramp 1x", "ramp25_centerdiag.blb", (3, 3, 3), [(1, 1, 1, 2), (0, 1, 1, 2)], False))
    for angle, run in (("25", 2), ("45", 1)):
        crest = [(1, 1, 1, run), (1, -1, 1, run)]
        for width in (1, 2, 4):
            out.append(("%s° Crest %dx" % (angle, width), "crest%s_%dx.blb" % (angle, width),
                        (width, 2 * run, 3), crest, False))
        out.append(("%s° Crest End" % angle, "crest%s_end.blb" % angle, (run, 2 * run, 3),
                    crest + [(0, 1, 1, run)], False))
    return out


def big_ramps():
    """The 64-stud ramps, wedge and corner: slopes without a lip over the whole length."""
    out = []
    for name, file, height in (("64x Ramp", "64xramp.blb", 192), ("64x Ramp 1/4h", "64xramp_quarter.blb", 48),
                               ("64x Ramp 1/2h", "64xramp_half.blb", 96), ("64x Ramp 3/4h", "64xramp_threequarter.blb", 144)):
        out.append((name, file, (64, 64, height), [(1, 1, 0, 64)]))
    out.append(("64x CornerC 1/4h", "64xcornerc_quarter.blb", (64, 64, 48), [(1, 1, 0, 64), (0, 1, 0, 64)]))
    return out


def arch_boxes(width, length, height, opening, clearance, up=False):
    """Collision of an arch: both legs and the deck over the opening, which stays passable."""
    leg = (length - opening) / 2
    deck = height - clearance
    flip = -1 if up else 1
    return [((0, -(length - leg) / 2, 0), (width, leg, height)), ((0, (length - leg) / 2, 0), (width, leg, height)),
            ((0, 0, flip * (height - deck) / 2), (width, opening, deck))]


def common_shapes():
    """Approximations of the Blockland default special bricks that real saves use most."""
    shapes = []
    front = lambda face: face.normal[1] < -0.99
    ramp_face = lambda face: 0.1 < face.normal[2] < 0.99

    def add(name, file, size, pieces, **extra):
        w, l, h = size
        if w * l * h > GRID_LIMIT:
            extra.setdefault("kind", "SPECIALBRICK")
        shapes.append(Shape(name, file, size, pieces, **extra))

    for name, file, size, slopes, inverted in ramp_family():
        add(name, "ramps/" + file, size, [sloped(size, slopes, inverted)])
    for name, file, run in (("25° Crest Corner", "crest25_corner.blb", 2), ("45° Crest Corner", "crest45_corner.blb", 1)):
        size = (2 * run, 2 * run, 3)
        # Two hipped ridges meeting at the middle, one running off along x and one along y.
        along_x = sloped(size, [(1, 1, 1, run), (1, -1, 1, run), (0, 1, 1, run)])
        along_y = sloped(size, [(0, 1, 1, run), (0, -1, 1, run), (1, 1, 1, run)])
        add(name, "ramps/" + file, size, [along_x, along_y])
    add("45° Ramp 2x Print", "prints/ramp45_2x_print.blb", (2, 2, 3), [sloped((2, 2, 3), [(1, 1, 1, 1)])],
        print_face=ramp_face)
    for name, file, size, slopes in big_ramps():
        add(name, "ramps/" + file, size, [sloped(size, slopes)])
    add("64x Wedge", "wedges/64xwedge.blb", (64, 64, 192), [prism([(-32, -32), (32, -32), (32, 32)], "z", -96, 96)])

    add("2x2 Disc", "rounds/2x2disc.blb", (2, 2, 1), [cylinder(1.0, -0.5, 0.5, sides=24)])
    add("2x2x2 Cone", "rounds/2x2x2cone.blb", (2, 2, 6), [cylinder(1.0, -3, 3, top_radius=0)])
    add("2x2 Corner", "special/2x2corner.blb", (2, 2, 3), [box(-1, 1, -1, 0, -1.5, 1.5), box(-1, 0, 0, 1, -1.5, 1.5)],
        boxes=[((0, -0.5, 0), (2, 1, 3)), ((-0.5, 0.5, 0), (1, 1, 3))])

    for name, file, size, opening, clearance, up in (
            ("1x4 Arch", "1x4arch.blb", (1, 4, 3), 2, 2, False), ("1x4 Arch Up", "1x4archup.blb", (1, 4, 3), 2, 2, True),
            ("1x6x1 Arch", "1x6x1arch.blb", (1, 6, 3), 4, 2, False),
            ("1x6x1 Arch Up", "1x6x1archup.blb", (1, 6, 3), 4, 2, True),
            ("1x8 Arch", "1x8arch.blb", (1, 8, 6), 6, 5, False)):
        add(name, "arches/" + file, size, arch(*size, opening, clearance, up), boxes=arch_boxes(*size, opening, clearance, up))

    bars = [box(-0.5, 0.5, -2, 2, -3, -2), box(-0.5, 0.5, -2, 2, 2, 3)]
    bars += [cylinder(0.2, -2, 2, sides=8, centre=(0.0, y)) for y in (-1.5, -0.5, 0.5, 1.5)]
    add("1x4x2 Bars", "special/1x4x2bars.blb", (1, 4, 6), bars)
    window = [box(-0.5, 0.5, -2, 2, -7.5, -6.5), box(-0.5, 0.5, -2, 2, 6.5, 7.5),
              box(-0.5, 0.5, -2, -1.5, -6.5, 6.5), box(-0.5, 0.5, 1.5, 2, -6.5, 6.5), box(-0.05, 0.05, -1.5, 1.5, -6.5, 6.5)]
    add("1x4x5 Window", "special/1x4x5window.blb", (1, 4, 15), window, boxes=[((0, 0, 0), (1, 4, 15))])
    lattice = [box(-1, 1, -1, 1, -7.5, -6.5), box(-1, 1, -1, 1, 6.5, 7.5)]
    lattice += [box(x - 0.15, x + 0.15, y - 0.15, y + 0.15, -6.5, 6.5) for x in (-0.85, 0.85) for y in (-0.85, 0.85)]
    lattice += [box(-1, 1, -0.1, 0.1, z - 0.3, z + 0.3) for z in (-3.5, 0, 3.5)]
    add("2x2x5 Lattice", "special/2x2x5lattice.blb", (2, 2, 15), lattice, boxes=[((0, 0, 0), (2, 2, 15))])

    # One stud thick along x: the print goes on its broad face, 4 by 4 studs, not on an end.
    broad_side = lambda face: face.normal[0] < -0.99
    add("1x4x4 Print", "prints/1x4x4print.blb", (1, 4, 12), [box(-0.5, 0.5, -2, 2, -6, 6)],
        boxes=[((0, 0, 0), (1, 4, 12))], print_face=broad_side, kind="SPECIALBRICK")
    add("Poster 8x", "prints/poster8x.blb", (8, 1, 20), [box(-4, 4, -0.5, 0.5, -10, 10)],
        boxes=[((0, 0, 0), (8, 1, 20))], print_face=front, kind="SPECIALBRICK")

    tree = [cylinder(0.5, -18, -12, sides=8), cylinder(3.0, -12, 18, sides=12, top_radius=0)]
    add("Pine Tree", "special/pinetree.blb", (6, 6, 36), tree)
    chest = [box(-1, 1, -1.5, 1.5, -1.5, 0.5), prism([(-1.5, 0.5), (1.5, 0.5), (1.2, 1.5), (-1.2, 1.5)], "x", -1, 1)]
    add("Treasure Chest", "special/treasurechest.blb", (2, 3, 3), chest)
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
    # Blockland names these plain boxes by words, so they need files of their own.
    for s in (4, 8, 16, 32, 64):
        out.append(("%dx Cube" % s, "cubes/%dxcube.blb" % s, s, s, 3 * s))
    for part, file, height in (("1/4h", "quarter", 48), ("1/2h", "half", 96), ("3/4h", "threequarter", 144)):
        out.append(("64x Cube " + part, "cubes/64xcube_%s.blb" % file, 64, 64, height))
    out.append(("64x64 Zone Cube", "cubes/64x64zonecube.blb", 64, 64, 192))
    out.append(("16x32 Base", "baseplates/16x32base.blb", 16, 32, 1))
    for suffix, file in (("", ""), (" C", "c"), (" T", "t"), (" X", "x")):
        out.append(("32x32 Road" + suffix, "baseplates/32x32road%s.blb" % file, 32, 32, 1))
    # Gameplay bricks, as boxes of their size.
    for name, file, w, l, h in (("Spawn Point", "spawnpoint", 2, 2, 1),
                                ("Music Brick", "musicbrick", 1, 1, 3), ("1x2x5 Ladder Helper", "1x2x5ladderhelper", 1, 2, 15),
                                ("Plain Door", "plaindoor", 1, 4, 18), ("House Door", "housedoor", 1, 4, 18),
                                ("Window Door", "windowdoor", 1, 4, 18), ("Glassiest Door", "glassiestdoor", 1, 4, 18),
                                ("Teledoor", "teledoor", 1, 4, 18)):
        out.append((name, "gameplay/%s.blb" % file, w, l, h))
    return out
