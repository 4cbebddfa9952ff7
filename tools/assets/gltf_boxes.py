"""Boxes for the generated glTF models, with the standard library only.

Every box has four corners of its own on each face with that face's normal, so it is lit flat; a
model without normals is drawn black. `BoxMeshes` gathers the buffer, its views and accessors and
one mesh a box, in the order they are added, so a generator's output is the same on every run.
"""
import json
import os
import struct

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


class BoxMeshes:
    """The binary buffer of a model of boxes: the shared indices come first (accessor 0)."""

    def __init__(self):
        self.data = b""
        self.views, self.accessors, self.meshes = [], [], []
        index_view = self.add_view(struct.pack("<36H", *BOX_INDICES))
        self.accessors.append({"bufferView": index_view, "componentType": 5123, "count": 36, "type": "SCALAR"})

    def add_view(self, payload):
        while len(self.data) % 4:
            self.data += b"\0"
        self.views.append({"buffer": 0, "byteOffset": len(self.data), "byteLength": len(payload)})
        self.data += payload
        return len(self.views) - 1

    def add_box(self, name, centre, half, material=None):
        corners, normals = box_faces(centre, half)
        view = self.add_view(floats([v for corner in corners for v in corner]))
        low = [min(c[i] for c in corners) for i in range(3)]
        high = [max(c[i] for c in corners) for i in range(3)]
        self.accessors.append({"bufferView": view, "componentType": 5126, "count": len(corners), "type": "VEC3",
                               "min": low, "max": high})
        position_accessor = len(self.accessors) - 1
        normal_view = self.add_view(floats([v for normal in normals for v in normal]))
        self.accessors.append({"bufferView": normal_view, "componentType": 5126, "count": len(normals),
                               "type": "VEC3"})
        primitive = {"attributes": {"POSITION": position_accessor, "NORMAL": len(self.accessors) - 1},
                     "indices": 0}
        if material is not None:
            primitive["material"] = material
        self.meshes.append({"name": name, "primitives": [primitive]})


def write_model(folder, name, data, gltf, descriptor):
    """Writes NAME.bin (the buffer), NAME.gltf and the model descriptor NAME.txt into FOLDER."""
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name + ".bin"), "wb") as out:
        out.write(data)
    with open(os.path.join(folder, name + ".gltf"), "w") as out:
        json.dump(gltf, out, indent=1, sort_keys=True)
        out.write("\n")
    with open(os.path.join(folder, name + ".txt"), "w") as out:
        out.write(descriptor)
