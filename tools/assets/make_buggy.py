#!/usr/bin/env python3
"""Writes the buggy of the default game's "Buggy" vehicle spawn, with the standard library only:

  game/Assets/buggy/buggy.gltf  the model: a body 4 wide, 1.5 tall and 8 long (its front along -z),
                                a box mesh "Collision" of the same size (the vehicle's box), a
                                steering wheel on the node "SteeringWheel", and empty nodes marking
                                the four wheels ("WheelFrontLeft" and so on), the driver's seat
                                ("Seat") and the passenger seat ("PassengerSeat")
  game/Assets/buggy/buggy.bin   its vertices, indices and animation keys
  game/Assets/buggy/buggy.txt   its model descriptor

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

# Twelve triangles of a box whose corner bits are x, y, z, facing outward.
BOX_INDICES = [0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4,
               2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5]


def box_corners(centre, half):
    return [(centre[0] + (half[0] if c & 1 else -half[0]), centre[1] + (half[1] if c & 2 else -half[1]),
             centre[2] + (half[2] if c & 4 else -half[2])) for c in range(8)]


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
        corners = box_corners(centre, half)
        view = add_view(floats([v for corner in corners for v in corner]))
        low = [min(c[i] for c in corners) for i in range(3)]
        high = [max(c[i] for c in corners) for i in range(3)]
        accessors.append({"bufferView": view, "componentType": 5126, "count": 8, "type": "VEC3",
                          "min": low, "max": high})
        gltf_meshes.append({"name": name, "primitives": [{"attributes": {"POSITION": len(accessors) - 1},
                                                          "indices": 0}]})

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
        # The scene has no material of its own: one white, paintable material for every mesh,
        # as the hats have, so that loading it names no missing texture.
        out.write("# The default game's buggy, made by tools/assets/make_buggy.py.\nfile\tbuggy.gltf\n"
                  "singlematerial\tAssets/vazovevuv/vazovevuvMaterial.txt\n")
    print("Wrote the buggy under " + FOLDER)


if __name__ == "__main__":
    main()
