#!/usr/bin/env python3
"""Writes the buggy of the default game's "Buggy" vehicle spawn, with the standard library only:

  game/Assets/buggy/buggy.gltf  the model: a body 4 wide, 1.5 tall and 8 long (its front along -z),
                                a box mesh "Collision" of the same size (the vehicle's box), a
                                steering wheel on the node "SteeringWheel", and empty nodes marking
                                the four wheels ("WheelFrontLeft" and so on), the driver's seat
                                ("Seat") and the passenger seat ("PassengerSeat")
  game/Assets/buggy/buggy.bin   its vertices, indices and animation keys
  game/Assets/buggy/buggy.txt   its model descriptor
  game/Assets/buggy/buggyMaterial.txt  its one material, "blank", so that the vehicle's paint
                                colours the body and the steering wheel

Every box has four corners of its own on each face with that face's normal, so it is lit flat;
a model without normals is drawn black.

Its one animation track turns the steering wheel from full left (0 s) through straight (0.5 s) to
full right (1 s); the start script names that track "steer". The output is the same on every run.
Run from anywhere: paths are relative to the repository root.
"""
import json
import math
import os
import struct

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
FOLDER = os.path.join(ROOT, "game", "Assets", "buggy")

HALF = (2.0, 0.75, 4.0)   # the body's half extents
CENTRE = (0.0, 0.5, 0.0)  # the body's centre, over the origin between the axles
WHEEL_SPOTS = {"WheelFrontLeft": (-2.3, -0.6, -2.8), "WheelFrontRight": (2.3, -0.6, -2.8),
               "WheelBackLeft": (-2.3, -0.6, 2.8), "WheelBackRight": (2.3, -0.6, 2.8)}
SEAT = (0.0, 1.25, 0.3)
PASSENGER = (0.0, 1.25, 2.5)
STEERING = (0.0, 1.9, -1.2)
STEER_ANGLE = 0.6  # radians of the wheel either way at full lock

# The six faces of a box, each as (axis, sign): four corners of its own, facing outward.
FACES = [(0, 1.0), (0, -1.0), (1, 1.0), (1, -1.0), (2, 1.0), (2, -1.0)]
BOX_INDICES = [i for face in range(6) for i in (4 * face, 4 * face + 1, 4 * face + 2,
                                                  4 * face, 4 * face + 2, 4 * face + 3)]


def box_faces(centre, half):
    """The 24 corners of a box and their normals, four a face, wound counter-clockwise seen from
    outside."""
    positions, normals = [], []
    for axis, sign in FACES:
        u, v = (axis + 1) % 3, (axis + 2) % 3
        if sign < 0:
            u, v = v, u
        for a, b in ((-1, -1), (1, -1), (1, 1), (-1, 1)):
            corner = [0.0, 0.0, 0.0]
            corner[axis] = centre[axis] + sign * half[axis]
            corner[u] = centre[u] + a * half[u]
            corner[v] = centre[v] + b * half[v]
            positions.append(tuple(corner))
            normal = [0.0, 0.0, 0.0]
            normal[axis] = sign
            normals.append(tuple(normal))
    return positions, normals


def floats(values):
    return b"".join(struct.pack("<f", v) for v in values)


def main():
    meshes = [("Body", CENTRE, HALF), ("Collision", CENTRE, HALF), ("SteeringWheel", (0, 0, 0), (0.5, 0.5, 0.1))]
    data = b""
    views, accessors, gltf_meshes = [], [], []

    def add_view(payload):
        nonlocal data
        while len(data) % 4:
            data += b"\0"
        views.append({"buffer": 0, "byteOffset": len(data), "byteLength": len(payload)})
        data += payload
        return len(views) - 1

    index_view = add_view(struct.pack("<36H", *BOX_INDICES))
    accessors.append({"bufferView": index_view, "componentType": 5123, "count": 36, "type": "SCALAR"})
    for name, centre, half in meshes:
        corners, normals = box_faces(centre, half)
        view = add_view(floats([v for corner in corners for v in corner]))
        low = [min(c[i] for c in corners) for i in range(3)]
        high = [max(c[i] for c in corners) for i in range(3)]
        accessors.append({"bufferView": view, "componentType": 5126, "count": len(corners), "type": "VEC3",
                          "min": low, "max": high})
        position_accessor = len(accessors) - 1
        normal_view = add_view(floats([v for normal in normals for v in normal]))
        accessors.append({"bufferView": normal_view, "componentType": 5126, "count": len(normals), "type": "VEC3"})
        gltf_meshes.append({"name": name, "primitives": [{"attributes": {"POSITION": position_accessor,
                                                                         "NORMAL": len(accessors) - 1},
                                                          "indices": 0, "material": 0}]})

    times = [0.0, 0.5, 1.0]
    turns = [STEER_ANGLE, 0.0, -STEER_ANGLE]  # about the wheel's own axis, along the buggy's length
    time_view = add_view(floats(times))
    accessors.append({"bufferView": time_view, "componentType": 5126, "count": 3, "type": "SCALAR",
                      "min": [0.0], "max": [1.0]})
    time_accessor = len(accessors) - 1
    rotations = []
    for angle in turns:
        rotations += [0.0, 0.0, math.sin(angle / 2), math.cos(angle / 2)]
    rotation_view = add_view(floats(rotations))
    accessors.append({"bufferView": rotation_view, "componentType": 5126, "count": 3, "type": "VEC4"})

    nodes = [{"name": "Buggy", "children": []},
             {"name": "Body", "mesh": 0},
             {"name": "Collision", "mesh": 1},
             {"name": "SteeringWheel", "mesh": 2, "translation": list(STEERING)}]
    for name, spot in list(WHEEL_SPOTS.items()) + [("Seat", SEAT), ("PassengerSeat", PASSENGER)]:
        nodes.append({"name": name, "translation": list(spot)})
    nodes[0]["children"] = list(range(1, len(nodes)))
    gltf = {
        "asset": {"version": "2.0", "generator": "Quorvale tools/assets/make_buggy.py"},
        "scene": 0,
        "scenes": [{"nodes": [0]}],
        "nodes": nodes,
        "meshes": gltf_meshes,
        "materials": [{"name": "blank", "pbrMetallicRoughness": {"baseColorFactor": [0.8, 0.8, 0.8, 1.0],
                                                                 "metallicFactor": 0.0, "roughnessFactor": 0.6}}],
        "animations": [{"name": "Track", "channels": [{"sampler": 0, "target": {"node": 3, "path": "rotation"}}],
                        "samplers": [{"input": time_accessor, "output": len(accessors) - 1,
                                      "interpolation": "LINEAR"}]}],
        "buffers": [{"uri": "buggy.bin", "byteLength": len(data)}],
        "bufferViews": views,
        "accessors": accessors,
    }
    os.makedirs(FOLDER, exist_ok=True)
    with open(os.path.join(FOLDER, "buggy.bin"), "wb") as out:
        out.write(data)
    with open(os.path.join(FOLDER, "buggy.gltf"), "w") as out:
        json.dump(gltf, out, indent=1, sort_keys=True)
        out.write("\n")
    with open(os.path.join(FOLDER, "buggy.txt"), "w") as out:
        # The scene's material names no texture; the game's own material file of the same name
        # gives it the look, and its name "blank" makes the meshes take the vehicle's paint.
        out.write("# The default game's buggy, made by tools/assets/make_buggy.py.\nfile\tbuggy.gltf\n"
                  "singlematerial\tAssets/buggy/buggyMaterial.txt\n")
    with open(os.path.join(FOLDER, "buggyMaterial.txt"), "w") as out:
        out.write("name\tblank\nalbedo\t0.8 0.8 0.8\nroughness\t0.6\nmetalness\t0\nocclusion\t1\n")
    print("Wrote the buggy under " + FOLDER)


if __name__ == "__main__":
    main()
