#!/usr/bin/env python3
"""Writes the default game's hammer, the item every player carries, with the standard library only:

  game/Assets/hammer/hammer.gltf  the model: a handle 0.16 across and 1.6 long standing on the
                                  origin (mesh "Handle") and a head 0.9 long across its top
                                  (mesh "Head"), each a plain box the start script colours
  game/Assets/hammer/hammer.bin   its vertices and indices
  game/Assets/hammer/hammer.txt   its model descriptor

It has no animation of its own: a swing is the click action's "kick". The output is the same on
every run. Run from anywhere: paths are relative to the repository root.
"""
import json
import os
import struct

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
FOLDER = os.path.join(ROOT, "game", "Assets", "hammer")

# name, centre, half extents
MESHES = [("Handle", (0.0, 0.8, 0.0), (0.08, 0.8, 0.08)),
          ("Head", (0.0, 1.55, 0.0), (0.45, 0.18, 0.18))]

# Twelve triangles of a box whose corner bits are x, y, z, facing outward.
BOX_INDICES = [0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4,
               2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5]


def box_corners(centre, half):
    return [(centre[0] + (half[0] if c & 1 else -half[0]), centre[1] + (half[1] if c & 2 else -half[1]),
             centre[2] + (half[2] if c & 4 else -half[2])) for c in range(8)]


def floats(values):
    return b"".join(struct.pack("<f", v) for v in values)


def main():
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
    for name, centre, half in MESHES:
        corners = box_corners(centre, half)
        view = add_view(floats([v for corner in corners for v in corner]))
        low = [min(c[i] for c in corners) for i in range(3)]
        high = [max(c[i] for c in corners) for i in range(3)]
        accessors.append({"bufferView": view, "componentType": 5126, "count": 8, "type": "VEC3",
                          "min": low, "max": high})
        gltf_meshes.append({"name": name, "primitives": [{"attributes": {"POSITION": len(accessors) - 1},
                                                          "indices": 0}]})

    nodes = [{"name": "Hammer", "children": [1, 2]}, {"name": "Handle", "mesh": 0}, {"name": "Head", "mesh": 1}]
    gltf = {
        "asset": {"version": "2.0", "generator": "Quorvale tools/assets/make_hammer.py"},
        "scene": 0,
        "scenes": [{"nodes": [0]}],
        "nodes": nodes,
        "meshes": gltf_meshes,
        "buffers": [{"uri": "hammer.bin", "byteLength": len(data)}],
        "bufferViews": views,
        "accessors": accessors,
    }
    os.makedirs(FOLDER, exist_ok=True)
    with open(os.path.join(FOLDER, "hammer.bin"), "wb") as out:
        out.write(data)
    with open(os.path.join(FOLDER, "hammer.gltf"), "w") as out:
        json.dump(gltf, out, indent=1, sort_keys=True)
        out.write("\n")
    with open(os.path.join(FOLDER, "hammer.txt"), "w") as out:
        # One white, paintable material for both meshes, which the start script colours.
        out.write("# The default game's hammer, made by tools/assets/make_hammer.py.\nfile\thammer.gltf\n"
                  "singlematerial\tAssets/vazovevuv/vazovevuvMaterial.txt\n")
    print("Wrote the hammer under " + FOLDER)


if __name__ == "__main__":
    main()
