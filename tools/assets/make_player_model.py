#!/usr/bin/env python3
"""Writes the default player figure, with the standard library only:

  game/Assets/vazovevuv/vazovevuv.gltf          a blocky figure, feet at y = 0, facing -z, with one
                                                animation track (the walk loop, the grab gesture, then sitting)
  game/Assets/vazovevuv/vazovevuv.bin           its vertices, indices and keyframes
  game/Assets/vazovevuv/vazovevuv.txt           its model descriptor (decal areas for the face and shirt)
  game/Assets/vazovevuv/vazovevuvMaterial.txt   plain white plastic, coloured per mesh by the appearance
  game/Assets/vazovevuv/vazovevuvNormal.png     its flat normal map

Sizes are written in world units (1 stud = 1.0, 1 plate = 0.4) and stored times UNITS, so that the
model loaded at the scale 0.02 has its in-world size: 5.2 units (13 plates) tall, 2 studs across
the shoulders, with a collision box of 1.8 x 5.2 x 1.2 from the feet up. The movement step lifts a
body onto a ledge up to 1.6 units high whatever its size; the figure is tall enough that a 1-unit
ledge is a step and a 1.7-unit one a wall.

Track times are milliseconds: the walk loop is 0..1000, the grab 1200..1800 and the seated pose
2000..2500 (legs raised forward, held still, for players on seats); the start script names them as
slices (the walk first, so that it is animation 0).

The output is the same on every run. Run from anywhere: paths are relative to the repository root.
"""
import json
import math
import os
import struct

from make_tire import flat_normal_png  # the same flat normal map as the wheel's

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
FOLDER = os.path.join(ROOT, "game", "Assets", "vazovevuv")
UNITS = 50.0  # model units per world unit: the inverse of the scale 0.02

# The UV square is split: a shirt or face decal covers the left half of a box's front face
# (u 0..0.5), and every other face lies in the right half, which no decal area reaches.
FRONT_UV = (0.0, 0.0, 0.5, 1.0)
OTHER_UV = (0.55, 0.05, 0.95, 0.95)

WALK = (0.0, 1.0)   # seconds on the track
GRAB = (1.2, 1.8)
SIT = (2.0, 2.5)


def box(x0, y0, z0, x1, y1, z1, front_uv=FRONT_UV):
    """Six faces with their own normals; the -z face (the front) gets front_uv."""
    faces = [
        ((0, 0, -1), [(x1, y1, z0), (x0, y1, z0), (x0, y0, z0), (x1, y0, z0)], front_uv),
        ((0, 0, 1), [(x0, y1, z1), (x1, y1, z1), (x1, y0, z1), (x0, y0, z1)], OTHER_UV),
        ((-1, 0, 0), [(x0, y1, z0), (x0, y1, z1), (x0, y0, z1), (x0, y0, z0)], OTHER_UV),
        ((1, 0, 0), [(x1, y1, z1), (x1, y1, z0), (x1, y0, z0), (x1, y0, z1)], OTHER_UV),
        ((0, 1, 0), [(x0, y1, z0), (x1, y1, z0), (x1, y1, z1), (x0, y1, z1)], OTHER_UV),
        ((0, -1, 0), [(x0, y0, z1), (x1, y0, z1), (x1, y0, z0), (x0, y0, z0)], OTHER_UV),
    ]
    return quads(faces)


def quads(faces):
    positions, normals, uvs, indices = [], [], [], []
    for normal, corners, (u0, v0, u1, v1) in faces:
        # Corners go top-left, top-right, bottom-right, bottom-left as seen from outside; glTF's v
        # runs downwards.
        base = len(positions)
        positions += [tuple(c * UNITS for c in corner) for corner in corners]
        normals += [normal] * 4
        uvs += [(u0, v0), (u1, v0), (u1, v1), (u0, v1)]
        indices += [base, base + 2, base + 1, base, base + 3, base + 2]
    return positions, normals, uvs, indices


def face_plate(x0, y0, x1, y1, z):
    """One quad facing -z holding the whole UV square: the face decal's surface."""
    return quads([((0, 0, -1), [(x1, y1, z), (x0, y1, z), (x0, y0, z), (x1, y0, z)], (0.0, 0.0, 1.0, 1.0))])


def x_rotation(degrees):
    half = math.radians(degrees) / 2
    return (math.sin(half), 0.0, 0.0, math.cos(half))


# Parts: name, parent, joint position in world units relative to the parent's joint, and the
# mesh in world units relative to the part's own joint.
PARTS = [
    ("Hips", None, (0, 2.0, 0), box(-1.0, 0.0, -0.5, 1.0, 0.4, 0.5)),
    ("Torso", "Hips", (0, 0.4, 0), box(-1.0, 0.0, -0.5, 1.0, 1.6, 0.5)),
    ("Head", "Torso", (0, 1.6, 0), box(-0.6, 0.0, -0.6, 0.6, 1.2, 0.6, OTHER_UV)),
    ("Face1", "Head", (0, 0, 0), face_plate(-0.55, 0.05, 0.55, 1.15, -0.61)),
    ("Left_Arm", "Torso", (-1.3, 1.5, 0), box(-0.3, -1.3, -0.3, 0.3, 0.1, 0.3)),
    ("Left_Hand", "Left_Arm", (0, -1.3, 0), box(-0.25, -0.4, -0.25, 0.25, 0.0, 0.25)),
    ("Right_Arm", "Torso", (1.3, 1.5, 0), box(-0.3, -1.3, -0.3, 0.3, 0.1, 0.3)),
    ("Right_Hand", "Right_Arm", (0, -1.3, 0), box(-0.25, -0.4, -0.25, 0.25, 0.0, 0.25)),
    ("Left_Leg", "Hips", (-0.5, 0.0, 0), box(-0.45, -1.6, -0.45, 0.45, 0.0, 0.45)),
    ("Left_Foot", "Left_Leg", (0, -1.6, 0), box(-0.45, -0.4, -0.6, 0.45, 0.0, 0.45)),
    ("Right_Leg", "Hips", (0.5, 0.0, 0), box(-0.45, -1.6, -0.45, 0.45, 0.0, 0.45)),
    ("Right_Foot", "Right_Leg", (0, -1.6, 0), box(-0.45, -0.4, -0.6, 0.45, 0.0, 0.45)),
    # Named "Collision" exactly, so it is never drawn; the body's physics box is its bounds.
    ("Collision", None, (0, 0, 0), box(-0.9, 0.0, -0.6, 0.9, 5.2, 0.6)),
]

# Key times in seconds and the x rotation in degrees of each animated joint at each key.
KEY_TIMES = [0.0, 0.25, 0.5, 0.75, 1.0, 1.2, 1.5, 1.8, 2.0, 2.5]
SWINGS = {
    "Left_Leg":  [30, 0, -30, 0, 30, 0, 0, 0, 90, 90],  # sitting: thighs forward
    "Right_Leg": [-30, 0, 30, 0, -30, 0, 0, 0, 90, 90],
    "Left_Arm":  [-25, 0, 25, 0, -25, 0, 0, 0, 20, 20],
    "Right_Arm": [25, 0, -25, 0, 25, 0, -95, 0, 20, 20],  # the grab reaches forward and back
    "Right_Hand": [0, 0, 0, 0, 0, 0, -20, 0, 0, 0],
}


class Buffer:
    def __init__(self):
        self.data = bytearray()
        self.views = []
        self.accessors = []

    def add(self, values, fmt, kind, component, target=None, bounds=False):
        while len(self.data) % 4:
            self.data.append(0)
        flat = [value for item in values for value in (item if isinstance(item, tuple) else (item,))]
        packed = struct.pack("<%d%s" % (len(flat), fmt), *flat)
        view = {"buffer": 0, "byteOffset": len(self.data), "byteLength": len(packed)}
        if target is not None:
            view["target"] = target
        self.views.append(view)
        self.data += packed
        accessor = {"bufferView": len(self.views) - 1, "componentType": component, "count": len(values),
                    "type": kind}
        if bounds:
            width = len(values[0]) if isinstance(values[0], tuple) else 1
            accessor["min"] = [round(min(v[i] if width > 1 else v for v in values), 6) for i in range(width)]
            accessor["max"] = [round(max(v[i] if width > 1 else v for v in values), 6) for i in range(width)]
            if width == 1:
                accessor["min"], accessor["max"] = accessor["min"][:1], accessor["max"][:1]
        self.accessors.append(accessor)
        return len(self.accessors) - 1


def gltf():
    buffer = Buffer()
    FLOAT, USHORT = 5126, 5123
    meshes, nodes = [], []
    index_of = {name: i + 1 for i, (name, _, _, _) in enumerate(PARTS)}  # node 0 is the root
    nodes.append({"name": "Player", "children": [index_of[name] for name, parent, _, _ in PARTS if parent is None]})
    for name, parent, joint, (positions, normals, uvs, indices) in PARTS:
        primitive = {
            "attributes": {
                "POSITION": buffer.add(positions, "f", "VEC3", FLOAT, 34962, bounds=True),
                "NORMAL": buffer.add(normals, "f", "VEC3", FLOAT, 34962),
                "TEXCOORD_0": buffer.add(uvs, "f", "VEC2", FLOAT, 34962),
            },
            "indices": buffer.add(indices, "H", "SCALAR", USHORT, 34963),
            "material": 0,
        }
        meshes.append({"name": name, "primitives": [primitive]})
        node = {"name": name, "mesh": len(meshes) - 1}
        if any(joint):
            node["translation"] = [c * UNITS for c in joint]
        children = [index_of[child] for child, owner, _, _ in PARTS if owner == name]
        if children:
            node["children"] = children
        nodes.append(node)

    times = buffer.add(KEY_TIMES, "f", "SCALAR", FLOAT, bounds=True)
    samplers, channels = [], []
    for name, degrees in SWINGS.items():
        rotations = buffer.add([x_rotation(d) for d in degrees], "f", "VEC4", FLOAT)
        samplers.append({"input": times, "output": rotations, "interpolation": "LINEAR"})
        channels.append({"sampler": len(samplers) - 1, "target": {"node": index_of[name], "path": "rotation"}})

    document = {
        "asset": {"version": "2.0", "generator": "tools/assets/make_player_model.py"},
        "scene": 0,
        "scenes": [{"name": "Player", "nodes": [0]}],
        "nodes": nodes,
        "meshes": meshes,
        "materials": [{"name": "Plastic", "pbrMetallicRoughness": {"baseColorFactor": [1, 1, 1, 1],
                                                                    "metallicFactor": 0, "roughnessFactor": 0.6}}],
        "animations": [{"name": "Track", "samplers": samplers, "channels": channels}],
        "buffers": [{"uri": "vazovevuv.bin", "byteLength": len(buffer.data)}],
        "bufferViews": buffer.views,
        "accessors": buffer.accessors,
    }
    return json.dumps(document, indent=1, sort_keys=True) + "\n", bytes(buffer.data)


DESCRIPTOR = """# The default player figure, made by tools/assets/make_player_model.py.
# Loaded at the scale 0.02: 5.2 units tall. Its one track holds the walk (0..1000), the grab (1200..1800)
# and sitting (2000..2500).
file\tvazovevuv.gltf
singlematerial\tAssets/vazovevuv/vazovevuvMaterial.txt
Triangulate\ttrue
CalcTangentSpace\ttrue
# The face decal fills the face plate; the shirt decal the front of the torso.
decalarea\tFace1 0 0 1 1
decalarea\tTorso %g %g %g %g
""" % FRONT_UV

MATERIAL = """name\tvazovevuv
albedo\t1 1 1
normal\tvazovevuvNormal.png
roughness\t0.6
metalness\t0
occlusion\t1
"""


def main():
    os.makedirs(FOLDER, exist_ok=True)
    text, data = gltf()
    files = {
        "vazovevuv.gltf": text.encode(),
        "vazovevuv.bin": data,
        "vazovevuv.txt": DESCRIPTOR.encode(),
        "vazovevuvMaterial.txt": MATERIAL.encode(),
        "vazovevuvNormal.png": flat_normal_png(),
    }
    for name, content in files.items():
        with open(os.path.join(FOLDER, name), "wb") as out:
            out.write(content)


if __name__ == "__main__":
    main()
