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

Its boxes come from gltf_boxes.py, lit flat by their faces' normals.

Its one animation track turns the steering wheel from full left (0 s) through straight (0.5 s) to
full right (1 s); the start script names that track "steer". The output is the same on every run.
Run from anywhere: paths are relative to the repository root.
"""
import math
import os

from gltf_boxes import BoxMeshes, floats, write_model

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

def main():
    meshes = [("Body", CENTRE, HALF), ("Collision", CENTRE, HALF), ("SteeringWheel", (0, 0, 0), (0.5, 0.5, 0.1))]
    model = BoxMeshes()
    for name, centre, half in meshes:
        model.add_box(name, centre, half, material=0)
    add_view, accessors = model.add_view, model.accessors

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
        "meshes": model.meshes,
        "materials": [{"name": "blank", "pbrMetallicRoughness": {"baseColorFactor": [0.8, 0.8, 0.8, 1.0],
                                                                 "metallicFactor": 0.0, "roughnessFactor": 0.6}}],
        "animations": [{"name": "Track", "channels": [{"sampler": 0, "target": {"node": 3, "path": "rotation"}}],
                        "samplers": [{"input": time_accessor, "output": len(accessors) - 1,
                                      "interpolation": "LINEAR"}]}],
        "buffers": [{"uri": "buggy.bin", "byteLength": len(model.data)}],
        "bufferViews": model.views,
        "accessors": accessors,
    }
    # The scene's material names no texture; the game's own material file of the same name
    # gives it the look, and its name "blank" makes the meshes take the vehicle's paint.
    write_model(FOLDER, "buggy", model.data, gltf,
                "# The default game's buggy, made by tools/assets/make_buggy.py.\nfile\tbuggy.gltf\n"
                "singlematerial\tAssets/buggy/buggyMaterial.txt\n")
    with open(os.path.join(FOLDER, "buggyMaterial.txt"), "w") as out:
        out.write("name\tblank\nalbedo\t0.8 0.8 0.8\nroughness\t0.6\nmetalness\t0\nocclusion\t1\n")
    print("Wrote the buggy under " + FOLDER)


if __name__ == "__main__":
    main()
