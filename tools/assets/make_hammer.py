#!/usr/bin/env python3
"""Writes the default game's hammer, the item every player carries, with the standard library only:

  game/Assets/hammer/hammer.gltf  the model: a handle 0.16 across and 1.6 long standing on the
                                  origin (mesh "Handle") and a head 0.9 long across its top
                                  (mesh "Head"), each a box lit flat by its faces' normals
                                  (gltf_boxes.py) that the start script colours
  game/Assets/hammer/hammer.bin   its vertices and indices
  game/Assets/hammer/hammer.txt   its model descriptor

It has no animation of its own: a swing is the click action's "kick". The output is the same on
every run. Run from anywhere: paths are relative to the repository root.
"""
import os

from gltf_boxes import BoxMeshes, write_model

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
FOLDER = os.path.join(ROOT, "game", "Assets", "hammer")

# name, centre, half extents
MESHES = [("Handle", (0.0, 0.8, 0.0), (0.08, 0.8, 0.08)),
          ("Head", (0.0, 1.55, 0.0), (0.45, 0.18, 0.18))]


def main():
    model = BoxMeshes()
    for name, centre, half in MESHES:
        model.add_box(name, centre, half)

    nodes = [{"name": "Hammer", "children": [1, 2]}, {"name": "Handle", "mesh": 0}, {"name": "Head", "mesh": 1}]
    gltf = {
        "asset": {"version": "2.0", "generator": "Quorvale tools/assets/make_hammer.py"},
        "scene": 0,
        "scenes": [{"nodes": [0]}],
        "nodes": nodes,
        "meshes": model.meshes,
        "buffers": [{"uri": "hammer.bin", "byteLength": len(model.data)}],
        "bufferViews": model.views,
        "accessors": model.accessors,
    }
    # One white, paintable material for both meshes, which the start script colours.
    write_model(FOLDER, "hammer", model.data, gltf,
                "# The default game's hammer, made by tools/assets/make_hammer.py.\nfile\thammer.gltf\n"
                "singlematerial\tAssets/vazovevuv/vazovevuvMaterial.txt\n")
    print("Wrote the hammer under " + FOLDER)


if __name__ == "__main__":
    main()
