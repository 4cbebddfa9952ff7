#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace qvl::graphics {

class DtsStream;

struct DtsPoint {
    float x = 0, y = 0, z = 0;
};

// A rotation as the scene uses it (already converted from the file's form).
struct DtsQuat {
    float x = 0, y = 0, z = 0, w = 1;
};

struct DtsTexCoord {
    float u = 0, v = 0;
};

// One primitive over a mesh's index list. matIndex: top two bits the kind (0x40000000 strip,
// 0x80000000 fan, else a triangle list), bit 0x10000000 "no material", low 28 bits the material.
struct DtsPrimitive {
    int32_t start = 0;       // first element in the mesh's indices (a 16-bit value)
    int32_t numElements = 0; // a 16-bit value
    uint32_t matIndex = 0;

    static constexpr uint32_t kindMask = 0xC0000000u;
    static constexpr uint32_t strip = 0x40000000u;
    static constexpr uint32_t fan = 0x80000000u;
    static constexpr uint32_t noMaterial = 0x10000000u;
    static constexpr uint32_t materialMask = 0x0FFFFFFFu;
};

struct DtsMesh {
    static constexpr int32_t skinnedType = 1;
    static constexpr int32_t decalType = 2;
    static constexpr int32_t sortedType = 3;
    static constexpr int32_t nullType = 4;

    int32_t type = 0;               // 1 skinned, 3 sorted, 4 null, anything else standard
    std::vector<DtsPoint> vertices; // in the space of the object's node
    std::vector<DtsPoint> normals;
    std::vector<DtsTexCoord> texCoords; // v as stored (the scene flips it)
    std::vector<DtsPrimitive> primitives;
    std::vector<uint16_t> indices;
    int32_t vertsPerFrame = 0;
    // Skinned meshes: per bone the node it follows and its bind-pose offset, stored row by row
    // (element 4·r + c is row r, column c), and the weights as three parallel lists.
    std::vector<int32_t> bones;
    std::vector<std::array<float, 16>> boneTransforms;
    std::vector<int32_t> weightVertices;
    std::vector<int32_t> weightBones;
    std::vector<float> weights;
};

// Reads one mesh block at the stream's cursors into an empty `mesh`. A failure shows only in
// the stream's failed flag; the mesh then holds what was read so far.
void readMesh(DtsStream& stream, DtsMesh& mesh);

// Appends the primitive's triangles (three vertex numbers each, winding reversed) to `out`.
// Positions past the end of the index list read as vertex 0. Never fails.
void addTriangles(DtsMesh const& mesh, DtsPrimitive const& primitive, std::vector<uint32_t>& out);

// How many triangles addTriangles appends at most for the primitive, so a caller can bound the
// work before doing it.
uint64_t maxTriangles(DtsPrimitive const& primitive);

} // namespace qvl::graphics
