#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

struct aiMesh;

namespace qvl::graphics {

// The CPU side of turning an imported mesh into vertex and index buffers. Kept apart from the
// OpenGL uploads so that it can be checked without a context. Nothing here logs.

// Per vertex: the sum of the normals of every vertex at exactly the same position, normalised
// when its squared length is above 0.0001 (left as the sum otherwise).
std::vector<glm::vec3> smoothNormals(std::vector<glm::vec3> const& positions, std::vector<glm::vec3> const& normals);

// Four (bone, weight) places per vertex: each bone's weights go, bone by bone, into the place of
// the vertex with the smallest weight (lowest place on ties) when strictly larger; the four are
// then scaled to sum to 1. Weights for vertices past `vertexCount`, or not above 0, are dropped.
struct BoneInfluences {
    std::vector<uint8_t> ids;   // 4 per vertex
    std::vector<float> weights; // 4 per vertex
};
BoneInfluences packBoneWeights(aiMesh const* mesh);

// The triangle list of a mesh. Faces of other than three corners, and triangles naming a vertex
// past the end, are left out and counted. Meshes of more than 65,536 vertices need 32-bit
// indices; the others are drawn with 16-bit ones.
struct TriangleIndices {
    std::vector<uint32_t> indices;
    bool needs32Bit = false;
    uint32_t nonTriangles = 0;
    uint32_t outOfRange = 0;
};
TriangleIndices collectTriangles(aiMesh const* mesh);

// The normals the mesh is lit with: the file's own where each is finite and not zero; otherwise
// (none in the file, or a broken one) the area-weighted normal of the triangles around the vertex,
// and straight up (0, 1, 0) for a vertex that no proper triangle touches. A normal that would
// normalise to NaN poisons every picture that samples what it was drawn into.
std::vector<glm::vec3> usableNormals(aiMesh const* mesh, std::vector<glm::vec3> const& positions);

// The positions of the mesh with non-finite coordinates (a hostile file) replaced by 0.
std::vector<glm::vec3> finitePositions(aiMesh const* mesh);

} // namespace qvl::graphics
