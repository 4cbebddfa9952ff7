/*
 * Turns the raw arrays of an imported mesh into clean vertex and index data without touching
 * OpenGL. The functions share no state and report problems through their results. The positions
 * from finitePositions are meant to be passed on to usableNormals, which indexes them by the
 * mesh's vertex numbers and calls collectTriangles when it has to rebuild normals. smoothNormals
 * works on plain arrays, and packBoneWeights reads just the bones.
 */
#include "graphics/MeshGeometry.h"

#include <cmath>
#include <cstring>
#include <unordered_map>

#include <glm/geometric.hpp>

#include <assimp/mesh.h>

namespace qvl::graphics {

namespace {

// Holds the raw bits of the three floats, so positions match exactly or not at all; there is no
// tolerance.
struct PositionKey {
    uint32_t bits[3];
    bool operator==(PositionKey const& other) const { return std::memcmp(bits, other.bits, sizeof bits) == 0; }
};

struct PositionKeyHash {
    size_t operator()(PositionKey const& key) const {
        uint64_t h = 1469598103934665603ull;
        for (uint32_t part : key.bits)
            h = (h ^ part) * 1099511628211ull;
        return static_cast<size_t>(h);
    }
};

// Equal floats must give equal keys, so -0 is folded onto +0.
PositionKey keyOf(glm::vec3 const& position) {
    PositionKey key;
    for (int axis = 0; axis < 3; axis++) {
        float value = position[axis] == 0.0f ? 0.0f : position[axis];
        std::memcpy(&key.bits[axis], &value, sizeof value);
    }
    return key;
}

float finiteOrZero(float value) { return std::isfinite(value) ? value : 0.0f; }

} // namespace

std::vector<glm::vec3> smoothNormals(std::vector<glm::vec3> const& positions, std::vector<glm::vec3> const& normals) {
    std::unordered_map<PositionKey, size_t, PositionKeyHash> groups;
    std::vector<size_t> groupOf(positions.size());
    std::vector<glm::vec3> sums;
    groups.reserve(positions.size());
    for (size_t i = 0; i < positions.size(); i++) {
        // sums.size() is the number the next group would get, and try_emplace stores it only for a
        // new position. Three vertices on a cube corner share one group, their normals add up to
        // (1, 1, 1), and each gets about (0.577, 0.577, 0.577).
        auto [it, added] = groups.try_emplace(keyOf(positions[i]), sums.size());
        if (added)
            sums.emplace_back(0.0f);
        groupOf[i] = it->second;
        if (i < normals.size())
            sums[it->second] += normals[i];
    }
    // Opposite normals can cancel out, and normalising a sum of zero would give NaN.
    for (glm::vec3& sum : sums)
        if (glm::dot(sum, sum) > 0.0001f)
            sum = glm::normalize(sum);
    std::vector<glm::vec3> result(positions.size());
    for (size_t i = 0; i < positions.size(); i++)
        result[i] = sums[groupOf[i]];
    return result;
}

BoneInfluences packBoneWeights(aiMesh const* mesh) {
    BoneInfluences result;
    size_t vertexCount = mesh->mNumVertices;
    result.ids.assign(vertexCount * 4, 0);
    result.weights.assign(vertexCount * 4, 0.0f);
    for (unsigned b = 0; b < mesh->mNumBones; b++) {
        aiBone const* bone = mesh->mBones[b];
        if (bone == nullptr)
            continue;
        for (unsigned w = 0; w < bone->mNumWeights; w++) {
            aiVertexWeight const& weight = bone->mWeights[w];
            // Written as !(x > 0) so that NaN is dropped too; infinity needs the isfinite test.
            if (weight.mVertexId >= vertexCount || !(weight.mWeight > 0.0f) || !std::isfinite(weight.mWeight))
                continue;
            float* places = &result.weights[size_t(weight.mVertexId) * 4];
            int smallest = 0;
            for (int p = 1; p < 4; p++)
                if (places[p] < places[smallest])
                    smallest = p;
            // Empty places hold 0, so they fill up first. With 0.1, 0.2, 0.3 and 0.4 stored, a
            // fifth weight of 0.25 replaces the 0.1.
            if (weight.mWeight > places[smallest]) {
                places[smallest] = weight.mWeight;
                result.ids[size_t(weight.mVertexId) * 4 + smallest] = static_cast<uint8_t>(b);
            }
        }
    }
    for (size_t v = 0; v < vertexCount; v++) {
        float* places = &result.weights[v * 4];
        float sum = places[0] + places[1] + places[2] + places[3];
        // The places above now add up to 1.15, so 0.4 becomes about 0.348. A vertex without
        // weights keeps four zeros instead of dividing by zero.
        if (sum > 0.0f)
            for (int p = 0; p < 4; p++)
                places[p] /= sum;
    }
    return result;
}

TriangleIndices collectTriangles(aiMesh const* mesh) {
    TriangleIndices result;
    // With 65536 vertices the highest index is 65535, which still fits in 16 bits.
    result.needs32Bit = mesh->mNumVertices > 65536;
    result.indices.reserve(size_t(mesh->mNumFaces) * 3);
    for (unsigned f = 0; f < mesh->mNumFaces; f++) {
        aiFace const& face = mesh->mFaces[f];
        // Tested before the corners are read; a face without an index array is counted here as
        // well.
        if (face.mNumIndices != 3 || face.mIndices == nullptr) {
            result.nonTriangles++;
            continue;
        }
        if (face.mIndices[0] >= mesh->mNumVertices || face.mIndices[1] >= mesh->mNumVertices ||
            face.mIndices[2] >= mesh->mNumVertices) {
            result.outOfRange++;
            continue;
        }
        result.indices.insert(result.indices.end(), face.mIndices, face.mIndices + 3);
    }
    return result;
}

// `positions` must have one entry per vertex of the mesh, since triangle corners index into it.
std::vector<glm::vec3> usableNormals(aiMesh const* mesh, std::vector<glm::vec3> const& positions) {
    auto usable = [](glm::vec3 const& n) {
        return std::isfinite(n.x) && std::isfinite(n.y) && std::isfinite(n.z) && glm::dot(n, n) > 1e-12f;
    };
    std::vector<glm::vec3> normals(positions.size(), glm::vec3(0.0f));
    bool complete = mesh->mNormals != nullptr;
    // Copying goes on after a broken normal, because the good ones are kept and only the broken
    // ones are replaced below.
    if (complete)
        for (size_t i = 0; i < normals.size(); i++) {
            aiVector3D const& n = mesh->mNormals[i];
            normals[i] = glm::vec3(n.x, n.y, n.z);
            complete = complete && usable(normals[i]);
        }
    if (complete)
        return normals;
    std::vector<glm::vec3> fromFaces(positions.size(), glm::vec3(0.0f));
    std::vector<uint32_t> const corners = collectTriangles(mesh).indices;
    for (size_t t = 0; t + 2 < corners.size(); t += 3) {
        uint32_t a = corners[t], b = corners[t + 1], c = corners[t + 2];
        // The cross product is twice the triangle's area long, which does the weighting: legs of 2
        // and 3 at a right angle add a vector of length 6.
        glm::vec3 face = glm::cross(positions[b] - positions[a], positions[c] - positions[a]);
        if (!usable(face))
            continue;
        fromFaces[a] += face;
        fromFaces[b] += face;
        fromFaces[c] += face;
    }
    // Normals from the file stay as read, without being normalised. Face normals that cancel out
    // also end in the upward fallback.
    for (size_t i = 0; i < normals.size(); i++)
        if (!usable(normals[i]))
            normals[i] = usable(fromFaces[i]) ? glm::normalize(fromFaces[i]) : glm::vec3(0.0f, 1.0f, 0.0f);
    return normals;
}

std::vector<glm::vec3> finitePositions(aiMesh const* mesh) {
    std::vector<glm::vec3> positions(mesh->mNumVertices);
    // The result still has one entry per vertex, so later indexing by vertex number holds.
    if (mesh->mVertices == nullptr)
        return positions;
    for (unsigned i = 0; i < mesh->mNumVertices; i++) {
        aiVector3D const& v = mesh->mVertices[i];
        positions[i] = glm::vec3(finiteOrZero(v.x), finiteOrZero(v.y), finiteOrZero(v.z));
    }
    return positions;
}

} // namespace qvl::graphics
