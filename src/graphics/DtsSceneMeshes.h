#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <assimp/matrix4x4.h>

struct aiMesh;

namespace qvl::graphics {

struct DtsShapeData;
struct DtsDetail;
struct DtsNode;
struct DtsMesh;
struct DtsObject;
struct DtsPrimitive;

// Limits on what one shape may make. Objects may share a mesh and primitives may share index
// ranges, so a small file could otherwise ask for any amount of geometry.
constexpr uint64_t maxDtsSceneMeshes = 65536;
constexpr uint64_t maxDtsSceneVertices = uint64_t(1) << 24;
constexpr uint64_t maxDtsSceneTriangles = uint64_t(1) << 24;
constexpr uint64_t maxDtsSceneBones = 65536;
constexpr uint64_t maxDtsSceneWeights = uint64_t(1) << 24;
// Primitives looked at, counted once per object that uses a mesh.
constexpr uint64_t maxDtsScenePrimitives = uint64_t(1) << 24;

// translate(translation) × rotate(rotation) of a node's rest pose.
aiMatrix4x4 dtsLocalTransform(DtsNode const& node);

// Makes the assimp meshes of a shape: those of the drawn detail level, then the one collision
// mesh, and keeps which node each mesh hangs from.
class DtsSceneMeshes {
public:
    DtsSceneMeshes(DtsShapeData const& shape, std::string const& path);

    // Measures, before anything is made, an upper bound of what the two levels would make (the
    // collision level may be null). False after one error line naming the path when that passes
    // one of the limits above.
    bool fits(DtsDetail const& drawn, DtsDetail const* collisionLevel);
    // One mesh per material group of every object's mesh at the level.
    void addDrawn(DtsDetail const& level);
    // The level's meshes moved to the shape's rest pose and merged into one mesh "Collision"
    // (none when they hold no vertices). `parents` is each node's parent or -1, with no loops.
    void addCollision(DtsDetail const& level, std::vector<int32_t> const& parents);

    size_t count() const { return meshes.size(); }
    bool hasCollision() const { return collision; }
    std::vector<std::vector<unsigned>> const& nodeMeshes() const { return byNode; }
    std::vector<unsigned> const& rootMeshes() const { return byRoot; }
    std::vector<std::unique_ptr<aiMesh>> take() { return std::move(meshes); }

private:
    template <typename Visit>
    bool forEachObjectMesh(DtsDetail const& level, Visit&& visit) const;
    int64_t groupOf(DtsPrimitive const& primitive) const;
    bool spend(uint64_t& used, uint64_t amount, uint64_t limit, char const* what);
    void addObjectMesh(DtsObject const& object, DtsMesh const& mesh);
    std::unique_ptr<aiMesh> makeMesh(DtsMesh const& mesh, std::vector<uint32_t> const& indices, unsigned material,
                                     std::string const& name);
    void addBones(DtsMesh const& mesh, aiMesh& out) const;

    DtsShapeData const& shape;
    std::string const& path;
    std::vector<std::unique_ptr<aiMesh>> meshes;
    std::vector<std::vector<unsigned>> byNode;
    std::vector<unsigned> byRoot;
    bool collision = false;
    uint64_t meshesUsed = 0, verticesUsed = 0, trianglesUsed = 0, bonesUsed = 0, weightsUsed = 0;
    uint64_t primitivesUsed = 0;
};

} // namespace qvl::graphics
