/*
 * Turns the objects of a shape's detail levels into assimp meshes and records which node each mesh
 * hangs from. fits runs first and adds up what the drawn and collision levels could cost; the
 * 32-bit counts and indices used later rely on its limits. addDrawn then splits an object's mesh
 * by material, and addCollision bakes a level into one mesh in shape space. Both walk the objects
 * through forEachObjectMesh, so measuring and making see the same meshes. The lists in byNode and
 * byRoot hold positions in meshes, so that vector may only grow at its end until take hands it
 * over.
 */
#include "graphics/DtsSceneMeshes.h"

#include <algorithm>
#include <cmath>
#include <map>

#include <assimp/scene.h>

#include "core/Logger.h"
#include "graphics/DtsScene.h"
#include "graphics/DtsShape.h"

namespace qvl::graphics {

namespace {

// Double precision for the tangent arithmetic; results go back to float only in toAi.
struct Vec {
    double x = 0, y = 0, z = 0;
    Vec operator+(Vec const& o) const { return {x + o.x, y + o.y, z + o.z}; }
    Vec operator-(Vec const& o) const { return {x - o.x, y - o.y, z - o.z}; }
    Vec operator*(double s) const { return {x * s, y * s, z * s}; }
    double dot(Vec const& o) const { return x * o.x + y * o.y + z * o.z; }
    Vec cross(Vec const& o) const { return {y * o.z - z * o.y, z * o.x - x * o.z, x * o.y - y * o.x}; }
    Vec normalized() const {
        double length = std::sqrt(dot(*this));
        // A zero vector comes back unchanged instead of being divided by zero.
        return length > 0 ? *this * (1.0 / length) : *this;
    }
};

Vec toVec(aiVector3D const& v) { return {v.x, v.y, v.z}; }
aiVector3D toAi(Vec const& v) {
    return aiVector3D(static_cast<float>(v.x), static_cast<float>(v.y), static_cast<float>(v.z));
}

// Per-vertex tangents and bitangents from the texture coordinates, orthogonal to the normals.
void addTangents(aiMesh& mesh, std::string const& name) {
    // Compared with the texture determinant and with squared lengths, so as a length it means
    // 1e-6.
    double const epsilon = 1e-12;
    unsigned const count = mesh.mNumVertices;
    std::vector<Vec> tangentSum(count), bitangentSum(count);
    std::vector<bool> used(count, false);
    // Needs texture coordinates for all vertices and triangles with indices in range; makeMesh
    // sees to both before it calls this.
    aiVector3D const* uv = mesh.mTextureCoords[0];
    for (unsigned f = 0; f < mesh.mNumFaces; f++) {
        unsigned a = mesh.mFaces[f].mIndices[0], b = mesh.mFaces[f].mIndices[1], c = mesh.mFaces[f].mIndices[2];
        // Marked before the area test below, so a vertex whose triangles all lack texture area
        // still counts as used and shows up in the debug line.
        used[a] = used[b] = used[c] = true;
        double du1 = double(uv[b].x) - uv[a].x, dv1 = double(uv[b].y) - uv[a].y;
        double du2 = double(uv[c].x) - uv[a].x, dv2 = double(uv[c].y) - uv[a].y;
        // Twice the signed area of the triangle in texture space. With coordinates (0,0), (1,0)
        // and (0,1) it is 1 * 1 - 0 * 0 = 1, which makes t equal to e1 and s equal to e2. Near
        // zero the division below would blow up, so such a triangle adds nothing.
        double det = du1 * dv2 - du2 * dv1;
        if (std::fabs(det) < epsilon)
            continue;
        Vec e1 = toVec(mesh.mVertices[b]) - toVec(mesh.mVertices[a]);
        Vec e2 = toVec(mesh.mVertices[c]) - toVec(mesh.mVertices[a]);
        double r = 1.0 / det;
        // Solves e1 = t * du1 + s * dv1 and e2 = t * du2 + s * dv2 for t and s, the directions in
        // which u and v grow.
        Vec t = (e1 * dv2 - e2 * dv1) * r;
        Vec s = (e2 * du1 - e1 * du2) * r;
        // The sums are not normalized per triangle, so a vertex shared by several triangles gets a
        // blend of their directions.
        for (unsigned k : {a, b, c}) {
            tangentSum[k] = tangentSum[k] + t;
            bitangentSum[k] = bitangentSum[k] + s;
        }
    }

    // The mesh owns both arrays and frees them in its destructor.
    mesh.mTangents = new aiVector3D[count];
    mesh.mBitangents = new aiVector3D[count];
    unsigned degenerate = 0, usedCount = 0;
    for (unsigned k = 0; k < count; k++) {
        Vec n = toVec(mesh.mNormals[k]);
        // A missing normal is replaced by +z for this calculation only; mNormals keeps its value.
        n = n.dot(n) < epsilon ? Vec{0, 0, 1} : n.normalized();
        // Removes the part along the normal, which leaves a tangent at right angles to it.
        Vec t = tangentSum[k] - n * n.dot(tangentSum[k]);
        if (t.dot(t) < epsilon) {
            // No texture area to follow: any direction across the normal will do.
            double ax = std::fabs(n.x), ay = std::fabs(n.y), az = std::fabs(n.z);
            // Takes the axis along which the normal is shortest, so the cross product cannot
            // vanish. For n = (0,0,1) x and y tie at 0, the y axis is taken, and t becomes
            // (-1,0,0).
            Vec axis = ax < ay && ax < az ? Vec{1, 0, 0} : (ay <= ax && ay < az ? Vec{0, 1, 0} : Vec{0, 0, 1});
            t = n.cross(axis);
            if (used[k])
                degenerate++;
        }
        if (used[k])
            usedCount++;
        Vec tangent = t.normalized();
        Vec bitangent = n.cross(tangent);
        // Mirrored texture coordinates turn the bitangent round; the summed one decides the side.
        // When that sum is zero the plain cross product stays.
        if (bitangent.dot(bitangentSum[k]) < 0)
            bitangent = bitangent * -1.0;
        mesh.mTangents[k] = toAi(tangent);
        mesh.mBitangents[k] = toAi(bitangent);
    }
    if (degenerate > 0)
        debug(name + ": " + std::to_string(degenerate) + " of " + std::to_string(usedCount) +
              " vertices had no texture coordinate area to take a tangent from");
}

// Each node's rest transform in the shape's space, worked out once per node.
class WorldTransforms {
public:
    // Keeps references, so the shape and the parent list must outlive this object. The list may
    // not be longer than the shape's nodes, since its indices are used on both.
    WorldTransforms(DtsShapeData const& shape, std::vector<int32_t> const& parents)
        : shape(shape), parents(parents), known(parents.size(), false), world(parents.size()) {}

    aiMatrix4x4 of(int32_t node) {
        // An object without a valid node stays where it is: the result is the identity.
        if (node < 0 || static_cast<size_t>(node) >= parents.size())
            return aiMatrix4x4();
        std::vector<int32_t> chain;
        // Climbs until it meets a node already worked out or passes a root. With parents {-1, 0,
        // 1}, of(2) collects 2, 1, 0; a later of(1) collects nothing. The size test ends the climb
        // even if the parents form a loop.
        for (int32_t up = node; up >= 0 && !known[up] && chain.size() <= parents.size(); up = parents[up])
            chain.push_back(up);
        // Goes from the topmost node down, so the parent's matrix is ready when its child needs
        // it.
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
            int32_t parent = parents[*it];
            aiMatrix4x4 local = dtsLocalTransform(shape.nodes[*it]);
            // The parent stands on the left: a point goes through the node's own transform first,
            // then through its ancestors'.
            world[*it] = parent >= 0 ? world[parent] * local : local;
            known[*it] = true;
        }
        return world[node];
    }

private:
    DtsShapeData const& shape;
    std::vector<int32_t> const& parents;
    std::vector<bool> known;
    std::vector<aiMatrix4x4> world;
};

// Three indices make one face and a remainder of one or two is dropped. The caller owns the array,
// and each aiFace frees its own indices.
aiFace* makeFaces(std::vector<uint32_t> const& indices) {
    size_t count = indices.size() / 3;
    aiFace* faces = new aiFace[count];
    for (size_t f = 0; f < count; f++) {
        faces[f].mNumIndices = 3;
        faces[f].mIndices = new unsigned[3]{indices[3 * f], indices[3 * f + 1], indices[3 * f + 2]};
    }
    return faces;
}

} // namespace

aiMatrix4x4 dtsLocalTransform(DtsNode const& node) {
    // aiQuaternion takes w first.
    aiQuaternion rotation(node.rotation.w, node.rotation.x, node.rotation.y, node.rotation.z);
    aiMatrix4x4 local(rotation.GetMatrix());
    // Assimp keeps the translation in the fourth column: a4, b4 and c4.
    local.a4 = node.translation.x;
    local.b4 = node.translation.y;
    local.c4 = node.translation.z;
    return local;
}

// Both arguments are kept as references and must outlive this object. byNode gets one list per
// node at once, so node numbers index it directly.
DtsSceneMeshes::DtsSceneMeshes(DtsShapeData const& shape, std::string const& path)
    : shape(shape), path(path), byNode(shape.nodes.size()) {}

bool DtsSceneMeshes::spend(uint64_t& used, uint64_t amount, uint64_t limit, char const* what) {
    // Written as a subtraction so that a huge amount cannot wrap the sum. It relies on used never
    // passing limit, which holds because a refused amount is not added: with limit 10 and used 8,
    // 2 is accepted while 3 fails and leaves 8.
    if (amount > limit - used) {
        error(path + " has more geometry than can be loaded (over " + std::to_string(limit) + " " + what + ")");
        return false;
    }
    used += amount;
    return true;
}

// Calls visit(object, mesh) for every object of the level's sub shape that has a drawable mesh
// at the level's object detail; stops with false as soon as visit does.
template <typename Visit>
bool DtsSceneMeshes::forEachObjectMesh(DtsDetail const& level, Visit&& visit) const {
    size_t const subShape = static_cast<size_t>(level.subShape);
    // A level without a valid sub shape simply has no meshes, which is not an error.
    if (level.subShape < 0 || subShape >= shape.subShapeFirstObject.size() ||
        subShape >= shape.subShapeNumObjects.size())
        return true;
    // Only the objects that exist: a huge range from the file must not cost a loop over it.
    int64_t first = shape.subShapeFirstObject[subShape];
    // Added in 64 bits, so two large values from the file cannot overflow. With first -2, a count
    // of 5 and 2 objects, the range becomes 0 to 2.
    int64_t end = first + shape.subShapeNumObjects[subShape];
    first = std::max<int64_t>(first, 0);
    end = std::min<int64_t>(end, static_cast<int64_t>(shape.objects.size()));
    int64_t const detail = level.objectDetail;
    for (int64_t o = first; o < end; o++) {
        DtsObject const& object = shape.objects[o];
        // An object's meshes lie in a row, one per object detail. With firstMesh 10 and numMeshes
        // 3, detail 2 gives mesh 12 and detail 3 gives nothing.
        if (!(detail < object.numMeshes))
            continue;
        int64_t m = int64_t(object.firstMesh) + detail;
        if (m < 0 || static_cast<uint64_t>(m) >= shape.meshes.size())
            continue;
        DtsMesh const& mesh = shape.meshes[m];
        // Visitors may count on at least one vertex: makeMesh needs vertex 0 as its fallback, and
        // fits takes a visit as proof that the collision mesh will exist.
        if (mesh.type == DtsMesh::decalType || mesh.type == DtsMesh::nullType || mesh.vertices.empty())
            continue;
        if (!visit(object, mesh))
            return false;
    }
    return true;
}

// The material group of a primitive: -1 for none, or for one the shape lacks (sorts first).
int64_t DtsSceneMeshes::groupOf(DtsPrimitive const& primitive) const {
    // matIndex carries flag bits beside the material number, and the noMaterial flag wins whatever
    // the number says.
    int64_t material = primitive.matIndex & DtsPrimitive::materialMask;
    if ((primitive.matIndex & DtsPrimitive::noMaterial) || static_cast<uint64_t>(material) >= shape.materials.size())
        return -1;
    return material;
}

// The counters run on across both levels and are never reset, so a second call would add to the
// first. Groups are formed with groupOf, as in addObjectMesh, so the estimate splits meshes the
// same way.
bool DtsSceneMeshes::fits(DtsDetail const& drawn, DtsDetail const* collisionLevel) {
    bool drawnFits = forEachObjectMesh(drawn, [this](DtsObject const&, DtsMesh const& mesh) {
        // Charged before the loop over the primitives, so the measuring itself is bounded when
        // many objects share one large mesh.
        if (!spend(primitivesUsed, mesh.primitives.size(), maxDtsScenePrimitives, "primitives"))
            return false;
        std::map<int64_t, uint64_t> groups;
        uint64_t triangles = 0;
        for (DtsPrimitive const& primitive : mesh.primitives) {
            groups[groupOf(primitive)] += maxTriangles(primitive);
            triangles += maxTriangles(primitive);
        }
        if (!spend(trianglesUsed, triangles, maxDtsSceneTriangles, "triangles"))
            return false;
        for (auto const& [material, count] : groups) {
            if (count == 0)
                continue;
            // Every group gets its own copy of the mesh's vertices, bones and weights. A mesh of
            // 1000 vertices with triangles in 3 materials therefore costs 3 meshes and 3000
            // vertices.
            if (!spend(meshesUsed, 1, maxDtsSceneMeshes, "meshes") ||
                !spend(verticesUsed, mesh.vertices.size(), maxDtsSceneVertices, "vertices") ||
                !spend(bonesUsed, mesh.bones.size(), maxDtsSceneBones, "bones") ||
                !spend(weightsUsed, mesh.bones.empty() ? 0 : mesh.weights.size(), maxDtsSceneWeights, "bone weights"))
                return false;
        }
        return true;
    });
    if (!drawnFits)
        return false;
    if (!collisionLevel)
        return true;
    // The collision level ends up as one mesh however many objects it has, so a single mesh is
    // charged, and only if something was visited.
    bool anyVertex = false;
    bool collisionFits = forEachObjectMesh(*collisionLevel, [&](DtsObject const&, DtsMesh const& mesh) {
        uint64_t triangles = 0;
        for (DtsPrimitive const& primitive : mesh.primitives)
            triangles += maxTriangles(primitive);
        anyVertex = true;
        return spend(primitivesUsed, mesh.primitives.size(), maxDtsScenePrimitives, "primitives") &&
               spend(verticesUsed, mesh.vertices.size(), maxDtsSceneVertices, "vertices") &&
               spend(trianglesUsed, triangles, maxDtsSceneTriangles, "triangles");
    });
    return collisionFits && (!anyVertex || spend(meshesUsed, 1, maxDtsSceneMeshes, "meshes"));
}

void DtsSceneMeshes::addDrawn(DtsDetail const& level) {
    forEachObjectMesh(level, [this](DtsObject const& object, DtsMesh const& mesh) {
        addObjectMesh(object, mesh);
        return true;
    });
}

void DtsSceneMeshes::addObjectMesh(DtsObject const& object, DtsMesh const& mesh) {
    // The map is sorted, so the group without a material comes first and the rest follow by
    // material number, the same on every load.
    std::map<int64_t, std::vector<uint32_t>> groups;
    for (DtsPrimitive const& primitive : mesh.primitives)
        addTriangles(mesh, primitive, groups[groupOf(primitive)]);
    for (auto const& [material, indices] : groups) {
        // A primitive that yields no triangles still creates its map entry; such a group makes no
        // mesh.
        if (indices.size() < 3)
            continue;
        std::string name = shape.nameOf(object.name);
        // Only a mesh with several groups needs the suffix to tell them apart. With the groups -1
        // and 2, an object "wall" gives "wall" and "wall_" plus the name of material 2.
        if (groups.size() > 1 && material >= 0)
            name += "_" + shape.materials[material];
        // Taken before the push, so it is the place the new mesh will have.
        unsigned index = static_cast<unsigned>(meshes.size());
        meshes.push_back(makeMesh(mesh, indices, material < 0 ? 0 : static_cast<unsigned>(material), name));
        // Meshes of objects without a valid node go to the root list instead of being lost.
        if (object.node >= 0 && static_cast<size_t>(object.node) < byNode.size())
            byNode[object.node].push_back(index);
        else
            byRoot.push_back(index);
    }
}

// Copies the whole vertex array even if the group uses few of its vertices, so the triangle
// indices and bone weights can keep their original vertex numbers.
std::unique_ptr<aiMesh> DtsSceneMeshes::makeMesh(DtsMesh const& mesh, std::vector<uint32_t> const& indices,
                                                 unsigned material, std::string const& name) {
    auto out = std::make_unique<aiMesh>();
    unsigned const count = static_cast<unsigned>(mesh.vertices.size());
    setAiName(out->mName, name);
    out->mPrimitiveTypes = aiPrimitiveType_TRIANGLE;
    out->mMaterialIndex = material;
    out->mNumVertices = count;
    out->mVertices = new aiVector3D[count];
    out->mNormals = new aiVector3D[count];
    for (unsigned k = 0; k < count; k++) {
        DtsPoint const& p = mesh.vertices[k];
        out->mVertices[k] = aiVector3D(p.x, p.y, p.z);
        out->mNormals[k] = k < mesh.normals.size() ? aiVector3D(mesh.normals[k].x, mesh.normals[k].y, mesh.normals[k].z)
                                                   : aiVector3D(0, 0, 1);
    }
    // All or nothing: with fewer coordinates than vertices the mesh gets neither texture
    // coordinates nor tangents.
    bool textured = mesh.texCoords.size() >= count;
    if (textured) {
        out->mTextureCoords[0] = new aiVector3D[count];
        out->mNumUVComponents[0] = 2;
        // Turns v upside down: 0.25 in the shape becomes 0.75 here.
        for (unsigned k = 0; k < count; k++)
            out->mTextureCoords[0][k] = aiVector3D(mesh.texCoords[k].u, 1.0f - mesh.texCoords[k].v, 0);
    }
    std::vector<uint32_t> checked(indices);
    // An index past the vertices is pointed at vertex 0 rather than removed, which keeps the
    // triples aligned.
    for (uint32_t& index : checked)
        if (index >= count)
            index = 0;
    out->mNumFaces = static_cast<unsigned>(checked.size() / 3);
    out->mFaces = makeFaces(checked);
    // Comes after the faces and coordinates are in place, because the tangents are computed from
    // both.
    if (textured)
        addTangents(*out, name);
    if (!mesh.bones.empty())
        addBones(mesh, *out);
    return out;
}

void DtsSceneMeshes::addBones(DtsMesh const& mesh, aiMesh& out) const {
    size_t const boneCount = mesh.bones.size();
    // The three arrays are parallel, one entry per weight; entries beyond the shortest have no
    // partner and are ignored.
    size_t const weightCount = std::min({mesh.weightVertices.size(), mesh.weightBones.size(), mesh.weights.size()});
    // Both passes use this same test. If they differed, the second could write past the arrays
    // sized by the first.
    auto valid = [&](size_t i) {
        int32_t bone = mesh.weightBones[i], vertex = mesh.weightVertices[i];
        return bone >= 0 && static_cast<size_t>(bone) < boneCount && vertex >= 0 &&
               static_cast<unsigned>(vertex) < out.mNumVertices;
    };
    // Bucket the weights by bone in one pass, keeping their stored order.
    std::vector<unsigned> perBone(boneCount, 0);
    for (size_t i = 0; i < weightCount; i++)
        if (valid(i))
            perBone[mesh.weightBones[i]]++;
    out.mBones = new aiBone*[boneCount];
    // A bone is made even when its node is unknown or it has no weights, since weightBones refers
    // to bones by position. bones and boneTransforms are indexed alike and must match in length.
    for (size_t k = 0; k < boneCount; k++) {
        auto bone = std::make_unique<aiBone>();
        int32_t node = mesh.bones[k];
        bool known = node >= 0 && static_cast<size_t>(node) < shape.nodes.size();
        setAiName(bone->mName, known ? shape.nameOf(shape.nodes[node].name) : std::string());
        auto const& m = mesh.boneTransforms[k];
        bone->mOffsetMatrix = aiMatrix4x4(m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7], m[8], m[9], m[10], m[11],
                                          m[12], m[13], m[14], m[15]);
        if (perBone[k] > 0)
            bone->mWeights = new aiVertexWeight[perBone[k]];
        // mNumBones grows with each stored bone, so it never counts an unset slot.
        out.mBones[out.mNumBones++] = bone.release();
    }
    // Second pass: mNumWeights is the write cursor and ends at perBone. For weightBones {1, 0, 1},
    // bone 0 ends with one weight and bone 1 with two.
    for (size_t i = 0; i < weightCount; i++) {
        if (!valid(i))
            continue;
        aiBone& bone = *out.mBones[mesh.weightBones[i]];
        bone.mWeights[bone.mNumWeights++] =
            aiVertexWeight(static_cast<unsigned>(mesh.weightVertices[i]), mesh.weights[i]);
    }
}

void DtsSceneMeshes::addCollision(DtsDetail const& level, std::vector<int32_t> const& parents) {
    WorldTransforms worlds(shape, parents);
    std::vector<aiVector3D> vertices;
    std::vector<uint32_t> indices, triangles;
    forEachObjectMesh(level, [&](DtsObject const& object, DtsMesh const& mesh) {
        aiMatrix4x4 rest = worlds.of(object.node);
        // The vertices gathered so far, which is what this mesh's indices must be moved by.
        uint32_t const base = static_cast<uint32_t>(vertices.size());
        uint32_t const own = static_cast<uint32_t>(mesh.vertices.size());
        for (DtsPoint const& p : mesh.vertices)
            vertices.push_back(rest * aiVector3D(p.x, p.y, p.z));
        for (DtsPrimitive const& primitive : mesh.primitives) {
            // The buffer is reused between primitives and must not carry over the previous
            // triangles.
            triangles.clear();
            addTriangles(mesh, primitive, triangles);
            // With base 100 and 8 own vertices, index 3 becomes 103, and the stray index 9 becomes
            // 100, this mesh's first vertex.
            for (uint32_t index : triangles)
                indices.push_back((index < own ? index : 0) + base);
        }
        return true;
    });
    if (vertices.empty())
        return;
    auto out = std::make_unique<aiMesh>();
    out->mName.Set("Collision");
    out->mMaterialIndex = 0;
    out->mNumVertices = static_cast<unsigned>(vertices.size());
    out->mVertices = new aiVector3D[vertices.size()];
    std::copy(vertices.begin(), vertices.end(), out->mVertices);
    out->mNumFaces = static_cast<unsigned>(indices.size() / 3);
    out->mFaces = makeFaces(indices);
    // Hangs from the root because its vertices are already in shape space; under a node they would
    // be transformed twice.
    byRoot.push_back(static_cast<unsigned>(meshes.size()));
    meshes.push_back(std::move(out));
    collision = true;
}

} // namespace qvl::graphics
