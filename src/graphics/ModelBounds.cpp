// Where a model's geometry lies: mesh bounds, the collision box, lookups and attach lines.
#include <cmath>
#include <iostream>
#include <sstream>

#include <assimp/scene.h>
#include <glm/gtc/matrix_transform.hpp>
#ifndef GLM_ENABLE_EXPERIMENTAL
#define GLM_ENABLE_EXPERIMENTAL
#endif
#include <glm/gtx/matrix_decompose.hpp>

#include "core/Logger.h"
#include "core/StringFunctions.h"
#include "graphics/Material.h"
#include "graphics/Mesh.h"
#include "graphics/Model.h"
#include "graphics/Node.h"

namespace qvl::graphics {

namespace {

// Points that fail this are left out of the boxes, so one NaN or infinite coordinate can't spoil
// the rest.
bool finite(aiVector3D const& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

void grow(aiVector3D& min, aiVector3D& max, aiVector3D const& point) {
    min.x = std::min(min.x, point.x);
    min.y = std::min(min.y, point.y);
    min.z = std::min(min.z, point.z);
    max.x = std::max(max.x, point.x);
    max.y = std::max(max.y, point.y);
    max.z = std::max(max.z, point.z);
}

bool containsCollision(aiMesh const* mesh) {
    return lowercase(mesh->mName.C_Str()).find("collision") != std::string::npos;
}

// One axis is enough, since calculateMeshBounds sets all three together. A mesh with a single
// point has min equal to max and is not empty.
bool boundsEmpty(Mesh const* mesh) { return mesh->boundsMin.x > mesh->boundsMax.x; }

// Both corners scaled, re-ordered per axis (a negative scale swaps them).
void scaleBox(glm::vec3 const& scale, glm::vec3& min, glm::vec3& max) {
    // Both products are taken before min is overwritten. On one axis, -1 to 2 scaled by -2 gives 2
    // and -4, which is stored as -4 to 2.
    glm::vec3 a = min * scale, b = max * scale;
    min = glm::min(a, b);
    max = glm::max(a, b);
}

// The first `count` white-space separated numbers of `value`; false when they cannot all be read
// or one is not finite.
bool readNumbers(std::string const& value, float* out, int count) {
    // Text after the last number wanted is ignored, so "1 2 3 4" passes for a count of 3. On
    // false, out may already hold the numbers read so far, so callers read into locals and copy on
    // success.
    std::istringstream items(value);
    for (int i = 0; i < count; i++)
        if (!(items >> out[i]) || !std::isfinite(out[i]))
            return false;
    return true;
}

// The starting values are what gets printed when glm can't decompose the matrix, for example one
// with a zero scale. Skew and perspective are needed for the call but not printed.
void printDecomposed(glm::mat4 const& matrix, std::string const& tabs) {
    glm::vec3 scale(1.0f), translation(0.0f), skew(0.0f);
    glm::quat rotation(1.0f, 0.0f, 0.0f, 0.0f);
    glm::vec4 perspective(0.0f);
    glm::decompose(matrix, scale, rotation, translation, skew, perspective);
    std::cout << tabs << "--Translation: " << translation.x << "," << translation.y << "," << translation.z << "\n";
    std::cout << tabs << "--Rotation: " << rotation.w << ", " << rotation.x << ", " << rotation.y << ", " << rotation.z
              << "\n";
    std::cout << tabs << "--Scale: " << scale.x << ", " << scale.y << ", " << scale.z << "\n";
}

} // namespace

// Fills each mesh's bounds from its vertices as the node tree places them, without the model's own
// scale. A mesh used by several nodes gets one box around all its placements; one that no node
// uses keeps the bounds it had.
void Model::calculateMeshBounds(aiScene const* scene) {
    if (scene->mRootNode == nullptr)
        return;
    std::vector<std::pair<aiNode const*, aiMatrix4x4>> stack{{scene->mRootNode, aiMatrix4x4()}};
    while (!stack.empty()) {
        auto [node, carried] = stack.back();
        stack.pop_back();
        aiMatrix4x4 placement = carried * node->mTransformation;
        for (unsigned i = 0; i < node->mNumMeshes; i++) {
            unsigned index = node->mMeshes[i];
            if (index >= meshes.size() || index >= scene->mNumMeshes)
                continue;
            aiMesh const* sceneMesh = scene->mMeshes[index];
            if (sceneMesh->mNumVertices == 0 || sceneMesh->mVertices == nullptr)
                continue;
            Mesh* mesh = meshes[index].get();
            for (unsigned v = 0; v < sceneMesh->mNumVertices; v++) {
                aiVector3D placed = placement * sceneMesh->mVertices[v];
                if (!finite(placed))
                    continue;
                glm::vec3 point(placed.x, placed.y, placed.z);
                if (boundsEmpty(mesh)) {
                    mesh->boundsMin = point;
                    mesh->boundsMax = point;
                } else {
                    mesh->boundsMin = glm::min(mesh->boundsMin, point);
                    mesh->boundsMax = glm::max(mesh->boundsMax, point);
                }
            }
        }
        for (unsigned i = 0; i < node->mNumChildren; i++)
            stack.emplace_back(node->mChildren[i], placement);
    }
}

void growToMeshes(aiScene const* scene, aiNode const* node, aiMatrix4x4 transform, aiVector3D& min, aiVector3D& max,
                  std::set<unsigned> const& skip) {
    aiMatrix4x4 placement = transform * node->mTransformation;
    for (unsigned i = 0; i < node->mNumMeshes; i++) {
        unsigned index = node->mMeshes[i];
        if (index >= scene->mNumMeshes || skip.count(index))
            continue;
        aiMesh const* mesh = scene->mMeshes[index];
        for (unsigned v = 0; v < mesh->mNumVertices && mesh->mVertices != nullptr; v++) {
            aiVector3D placed = placement * mesh->mVertices[v];
            if (finite(placed))
                grow(min, max, placed);
        }
    }
    for (unsigned i = 0; i < node->mNumChildren; i++)
        growToMeshes(scene, node->mChildren[i], placement, min, max, skip);
}

// Finds the first node, parents before children, that carries a collision mesh. transform comes in
// as the parent's placement and, on true, goes out as the found node's own; on false it has been
// changed too and must not be used.
bool getCollisionTransformMatrix(aiScene const* scene, aiNode const* node, aiMatrix4x4& transform) {
    transform = transform * node->mTransformation;
    for (unsigned i = 0; i < node->mNumMeshes; i++) {
        unsigned index = node->mMeshes[i];
        if (index < scene->mNumMeshes && containsCollision(scene->mMeshes[index]))
            return true;
    }
    for (unsigned i = 0; i < node->mNumChildren; i++) {
        // Each child works on a copy, because a failed search leaves its transforms multiplied in
        // and would shift the next sibling.
        aiMatrix4x4 childTransform = transform;
        if (getCollisionTransformMatrix(scene, node->mChildren[i], childTransform)) {
            transform = childTransform;
            return true;
        }
    }
    return false;
}

// The corners (-1, 0, -2) and (1, 4, 2) give half extents (1, 2, 2), centre (0, 2, 0) and an eye
// offset of 2 * 1.85 = 3.7 upwards.
void Model::setCollisionBox(aiVector3D const& min, aiVector3D const& max) {
    collisionHalfExtents = glm::vec3(max.x - min.x, max.y - min.y, max.z - min.z) * 0.5f;
    collisionCenter = glm::vec3(min.x, min.y, min.z) + collisionHalfExtents;
    eyeOffset = glm::vec3(0.0f, float(double(collisionHalfExtents.y) * 1.85), 0.0f);
}

// Tries a mesh named as collision, then the meshes that are not hidden, then all meshes. A
// collision mesh with vertices is final: if no box comes of it, the others aren't tried. Whenever
// this gives up, the collision values stay as they were.
void Model::calculateCollisionBox(aiScene const* scene) {
    aiNode const* root = scene->mRootNode;
    if (root == nullptr)
        return;
    std::set<unsigned> skip;
    for (unsigned i = 0; i < meshes.size() && i < scene->mNumMeshes; i++)
        if (meshes[i]->hidden)
            skip.insert(i);

    aiVector3D min(9999.0f), max(-9999.0f);
    growToMeshes(scene, root, aiMatrix4x4(), min, max, skip);
    // Measured before the collision mesh is looked for, so it follows the geometry that isn't
    // hidden even when a collision mesh sets the box.
    if (max.x >= min.x)
        drawnHalfExtents = glm::vec3(max.x - min.x, max.y - min.y, max.z - min.z) * 0.5f;

    aiMesh const* collisionMesh = nullptr;
    for (unsigned i = 0; i < scene->mNumMeshes; i++) {
        if (containsCollision(scene->mMeshes[i])) {
            collisionMesh = scene->mMeshes[i];
            break;
        }
    }
    // A collision mesh without vertices would span the ±9999 start box; use the geometry instead.
    if (collisionMesh != nullptr && (collisionMesh->mNumVertices == 0 || collisionMesh->mVertices == nullptr))
        collisionMesh = nullptr;

    if (collisionMesh != nullptr) {
        aiMatrix4x4 placement;
        if (!getCollisionTransformMatrix(scene, root, placement)) {
            error("No collision mesh found.");
            return;
        }
        aiVector3D own(9999.0f), ownMax(-9999.0f);
        for (unsigned v = 0; v < collisionMesh->mNumVertices; v++)
            if (finite(collisionMesh->mVertices[v]))
                grow(own, ownMax, collisionMesh->mVertices[v]);
        if (ownMax.x < own.x) {
            error("No collision mesh found, and no vertices to put a box around.");
            return;
        }
        // Only the two corners are placed: a rotated box becomes the box they span.
        aiVector3D a = placement * own, b = placement * ownMax;
        // Placement can swap the corners: half a turn about y takes (1, 2, 3) to (-1, 2, -3), so
        // each axis is sorted again.
        aiVector3D lowest(std::min(a.x, b.x), std::min(a.y, b.y), std::min(a.z, b.z));
        aiVector3D highest(std::max(a.x, b.x), std::max(a.y, b.y), std::max(a.z, b.z));
        // Finite corners can still overflow once multiplied by the placement.
        if (!finite(lowest) || !finite(highest)) {
            error("No collision mesh found, and no vertices to put a box around.");
            return;
        }
        setCollisionBox(lowest, highest);
        return;
    }

    min = aiVector3D(9999.0f);
    max = aiVector3D(-9999.0f);
    growToMeshes(scene, root, aiMatrix4x4(), min, max, skip);
    // Nothing usable among the meshes that aren't hidden: a second pass skips none, so a model
    // with only hidden meshes still gets a box.
    if (max.x < min.x) {
        growToMeshes(scene, root, aiMatrix4x4(), min, max, {});
        if (max.x < min.x) {
            error("No collision mesh found, and no vertices to put a box around.");
            return;
        }
    }
    setCollisionBox(min, max);
}

int Model::getMeshIdx(std::string const& name) const {
    for (size_t i = 0; i < meshes.size(); i++)
        if (meshes[i]->name == name)
            return int(i);
    return -1;
}

int Model::getMeshIdxIgnoringCase(std::string const& name) const {
    std::string lowerName = lowercase(name);
    for (size_t i = 0; i < meshes.size(); i++)
        if (lowercase(meshes[i]->name) == lowerName)
            return int(i);
    return -1;
}

int Model::getShirtMeshIdx() const { return getMeshIdxIgnoringCase("Torso"); }

// The order of the names decides, not that of the meshes: a model with both "Face" and "Face1"
// gives "Face1". The ModelInstance constructor and getMeshAtPoint treat the "Head" fallback apart
// from a real face mesh.
int Model::getFaceMeshIdx() const {
    for (char const* name : {"Face1", "Face", "Head"}) {
        int index = getMeshIdxIgnoringCase(name);
        if (index != -1)
            return index;
    }
    return -1;
}

// Depth first, multiplying transforms on the way down; the fourth column of the product is the
// node's origin in model space. lowerName must already be lower-cased, and out is written only on
// true.
bool Model::findNodePosition(Node const* node, std::string const& lowerName, glm::mat4 const& parent, glm::vec3& out) {
    glm::mat4 placement = parent * node->transform;
    if (lowercase(node->name) == lowerName) {
        out = glm::vec3(placement[3]);
        return true;
    }
    for (auto const& child : node->children)
        if (findNodePosition(child.get(), lowerName, placement, out))
            return true;
    return false;
}

bool Model::getNodePosition(std::string const& name, glm::vec3& out) const {
    if (rootNode == nullptr)
        return false;
    glm::vec3 found;
    if (!findNodePosition(rootNode.get(), lowercase(name), glm::mat4(1.0f), found))
        return false;
    // The model's scale is not part of the walk and is applied last, per axis.
    out = found * scale;
    return true;
}

// Returns the id stored with the slice, which needn't be its place in the list, since addAnimation
// accepts ids from its caller. The first match wins.
int Model::getAnimationID(std::string const& name) const {
    std::string lowerName = lowercase(name);
    for (Animation const& animation : animations)
        if (lowercase(animation.name) == lowerName)
            return animation.id;
    return -1;
}

// Picks the mesh whose box lies nearest to point, which must be in the unscaled space of the mesh
// bounds. Distance is 0 inside a box, so where boxes overlap the smallest volume wins; -1 means no
// mesh qualified.
int Model::getMeshAtPoint(glm::vec3 const& point) const {
    // A separate face mesh is passed over, but when the face lookup fell back to the head itself,
    // that stays eligible.
    int skip = getFaceMeshIdx();
    if (skip != -1 && lowercase(meshes[size_t(skip)]->name) == "head")
        skip = -1;
    int best = -1;
    float bestDistance = 0.0f, bestVolume = 0.0f;
    for (size_t i = 0; i < meshes.size(); i++) {
        Mesh const* mesh = meshes[i].get();
        if (int(i) == skip || mesh->hidden || boundsEmpty(mesh))
            continue;
        // Per axis, how far the point lies outside the box, negative within it. For a box from 0
        // to 2 and a point at 3 that is max(1, -3) = 1. Only positive parts are summed, and
        // squared, which is enough for comparing.
        glm::vec3 d = glm::max(point - mesh->boundsMax, mesh->boundsMin - point);
        float distance = 0.0f;
        for (int axis = 0; axis < 3; axis++)
            if (d[axis] > 0.0f)
                distance += d[axis] * d[axis];
        glm::vec3 size = mesh->boundsMax - mesh->boundsMin;
        float volume = size.x * size.y * size.z;
        if (best == -1 || distance < bestDistance || (distance == bestDistance && volume < bestVolume)) {
            best = int(i);
            bestDistance = distance;
            bestVolume = volume;
        }
    }
    return best;
}

bool Model::getDrawnBounds(glm::vec3& min, glm::vec3& max) const {
    bool any = false;
    glm::vec3 low(0.0f), high(0.0f);
    for (auto const& mesh : meshes) {
        if (mesh->hidden || boundsEmpty(mesh.get()))
            continue;
        low = any ? glm::min(low, mesh->boundsMin) : mesh->boundsMin;
        high = any ? glm::max(high, mesh->boundsMax) : mesh->boundsMax;
        any = true;
    }
    if (!any)
        return false;
    scaleBox(scale, low, high);
    min = low;
    max = high;
    return true;
}

// Unlike getDrawnBounds, this also answers for a hidden mesh.
bool Model::getMeshBounds(std::string const& name, glm::vec3& min, glm::vec3& max) const {
    int index = getMeshIdxIgnoringCase(name);
    if (index == -1 || boundsEmpty(meshes[size_t(index)].get()))
        return false;
    glm::vec3 low = meshes[size_t(index)]->boundsMin, high = meshes[size_t(index)]->boundsMax;
    scaleBox(scale, low, high);
    min = low;
    max = high;
    return true;
}

// Returns true for a key it knows even when the value is bad, so that applyLine doesn't go on to
// report the key as an invalid process flag. A bad number is logged and the earlier setting kept.
bool Model::parseAttachLine(std::string const& key, std::string const& value) {
    if (key == "attach") {
        std::istringstream items(value);
        std::string word;
        items >> word;
        attachNode = lowercase(word);
    } else if (key == "attachoffset") {
        float v[3];
        if (readNumbers(value, v, 3))
            attachOffset = glm::vec3(v[0], v[1], v[2]);
        else
            error("attachoffset line needs three numbers: " + value);
    } else if (key == "attachrotation") {
        float v[3];
        if (!readNumbers(value, v, 3)) {
            error("attachrotation line needs three angles in degrees: " + value);
            return true;
        }
        float half[3];
        for (int i = 0; i < 3; i++)
            half[i] = v[i] * 0.017453292f * 0.5f;
        float cx = std::cos(half[0]), sx = std::sin(half[0]);
        float cy = std::cos(half[1]), sy = std::sin(half[1]);
        float cz = std::cos(half[2]), sz = std::sin(half[2]);
        // Turns about x first, then y, then z, with the components in glm's order w, x, y, z. The
        // line value "90 0 0" gives about (0.707, 0.707, 0, 0).
        attachRotation = glm::quat(cx * cy * cz + sx * sy * sz, sx * cy * cz - cx * sy * sz,
                                   cx * sy * cz + sx * cy * sz, cx * cy * sz - sx * sy * cz);
    } else if (key == "attachscale") {
        float s = 0.0f;
        if (readNumbers(value, &s, 1) && s > 0.0f)
            scale = glm::vec3(s);
        else
            error("attachscale line needs one number above zero: " + value);
    } else {
        return false;
    }
    return true;
}

void Model::findBlankMeshes() {
    for (size_t i = 0; i < meshes.size(); i++) {
        Mesh const* mesh = meshes[i].get();
        if (mesh->hidden || mesh->fixedColor || mesh->material == nullptr)
            continue;
        // Only the last part of the material name counts, after either kind of slash:
        // "skins/Blank1" is blank, "blank/skin" is not.
        std::string name = mesh->material->name;
        size_t slash = name.find_last_of("/\\");
        if (slash != std::string::npos)
            name = name.substr(slash + 1);
        if (lowercase(name).rfind("blank", 0) == 0)
            blankMeshes.push_back(uint32_t(i));
    }
    if (!blankMeshes.empty())
        debug(std::to_string(blankMeshes.size()) + " blank meshes in " + path);
}

void Model::printHierarchy(Node* node, int depth) const {
    if (node == nullptr)
        node = rootNode.get();
    if (node == nullptr)
        return;
    // A negative depth would turn into a huge size_t, hence the floor at 0.
    std::string tabs(size_t(std::max(depth, 0)), '\t');
    std::cout << tabs << node->name << " ID: " << node->id << "\n";
    printDecomposed(node->transform, tabs);
    std::cout << tabs << "--Pivot: " << node->pivot.x << "," << node->pivot.y << "," << node->pivot.z << "\n";
    for (Mesh const* mesh : node->meshes) {
        std::cout << tabs << mesh->name << ": " << mesh->indexCount << " verts, index: " << mesh->index << "\n";
        if (mesh->material != nullptr)
            std::cout << tabs << "Material: " << mesh->material->name << "\n";
    }
    for (auto const& child : node->children)
        printHierarchy(child.get(), depth + 1);
}

} // namespace qvl::graphics
