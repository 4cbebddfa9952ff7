/*
 * Turns an imported assimp node tree into the model's own tree of nodes and looks up their
 * keyframes. Building runs depth first: a node enters itself in the model, takes its transform and
 * meshes, then folds in or creates its children. The key lists start empty, and once filled they
 * must be in time order before a lookup, because both lookups use a binary search. One lookup
 * blends neighbouring keys, the other picks a single key without blending.
 */
#include "graphics/Node.h"

#include <algorithm>
#include <cmath>

#include <assimp/scene.h>

#include "core/Logger.h"
#include "graphics/GraphicsHelpers.h"
#include "graphics/Mesh.h"
#include "graphics/Model.h"

namespace qvl::graphics {

namespace {

char const assimpFbxMarker[] = "_$AssimpFbx$_";

bool isFinite(glm::mat4 const& matrix) {
    for (int column = 0; column < 4; column++)
        for (int row = 0; row < 4; row++)
            if (!std::isfinite(matrix[column][row]))
                return false;
    return true;
}

// The node's own transformation in glm form; a non-finite one (hostile file) becomes the identity.
glm::mat4 localTransform(aiNode const* node) {
    glm::mat4 result(1.0f);
    CopyaiMat(node->mTransformation, result);
    if (!isFinite(result)) {
        error(std::string("Node ") + node->mName.C_Str() + " has a transform that is not finite, using the identity");
        return glm::mat4(1.0f);
    }
    return result;
}

// The extracted translation is checked again although the matrix is finite by now, so a pivot is
// finite whatever the extraction returns.
glm::vec3 pivotOf(aiNode const* node) {
    glm::vec3 translation = getTransformFromMatrix(localTransform(node));
    bool finite = std::isfinite(translation.x) && std::isfinite(translation.y) && std::isfinite(translation.z);
    return finite ? translation : glm::vec3(0.0f);
}

// First index from `from` on whose time is at least `time`; the count when there is none. Key
// times are in order (the importers sort them), so a binary search finds it: a slice samples
// every key inside it, and a linear search made that quadratic in the track's length.
size_t firstKeyAtOrAfter(std::vector<float> const& times, float time, size_t from = 0) {
    // Keeps `begin() + from` inside the list: an empty list searched from 1 returns 0. With times
    // 0, 1, 2, a time of 1 gives index 1, 1.5 gives 2, and 3 gives the count, 3.
    if (from >= times.size())
        return times.size();
    return size_t(std::lower_bound(times.begin() + std::ptrdiff_t(from), times.end(), time) - times.begin());
}

} // namespace

std::string stripSillyAssimpNodeNames(std::string name) {
    // "Arm_$AssimpFbx$_RotationPivot" becomes "Arm", which lets a helper node be matched with the
    // node it belongs to.
    size_t at = name.find(assimpFbxMarker);
    if (at == std::string::npos)
        return name;
    return name.substr(0, at);
}

glm::quat slerpShortest(glm::quat const& q0, glm::quat q1, float a) {
    float k = glm::dot(q0, q1);
    // q and -q are the same rotation, so flipping one when the dot product is negative picks the
    // shorter way round.
    if (k < 0.0f) {
        q1 = -q1;
        k = -k;
    }
    // Near k = 1 the sine below approaches 0 and the division would blow up. This branch also
    // catches a k rounded above 1, for which acos gives NaN.
    if (k > 1.0f - 1.1920929e-7f)
        return glm::quat(q0.w * (1.0f - a) + q1.w * a, q0.x * (1.0f - a) + q1.x * a, q0.y * (1.0f - a) + q1.y * a,
                         q0.z * (1.0f - a) + q1.z * a);
    float theta = std::acos(k);
    float s = std::sin(theta);
    // The weights run from (1, 0) at a = 0 to (0, 1) at a = 1. For k = 0.5, theta is 60 degrees,
    // and a = 0.5 gives both about 0.577.
    float w0 = std::sin((1.0f - a) * theta) / s;
    float w1 = std::sin(a * theta) / s;
    return glm::quat(q0.w * w0 + q1.w * w1, q0.x * w0 + q1.x * w1, q0.y * w0 + q1.y * w1, q0.z * w0 + q1.z * w1);
}

Node::Node(aiNode const* node, Model* model) {
    // The id equals the node's index in `nodes`, so the size must be read before the push, and
    // both must come before any child is built.
    id = static_cast<int64_t>(model->nodes.size());
    model->nodes.push_back(this);

    std::string rawName = node->mName.C_Str();
    // Tested on the raw name, because stripping removes this suffix.
    if (rawName.find("_RotationPivot") != std::string::npos) {
        model->hasRotationPivots = true;
        pivot = pivotOf(node);
    }
    // Must be set before the children are added: addChild compares their names with it.
    name = stripSillyAssimpNodeNames(rawName);

    transform = localTransform(node);
    if (model->isDts) {
        restTranslation = getTransformFromMatrix(transform);
        restRotation = getRotationFromMatrix(transform);
    }

    addMeshes(node, model, false);
    for (unsigned i = 0; i < node->mNumChildren; i++)
        addChild(node->mChildren[i], model);
}

Node::~Node() = default;

// Takes over the node's meshes, children and, for a rotation pivot, its translation; the node's
// own transform is not combined with this one. Its children go through addChild again, so a chain
// of helpers with the same stripped name collapses into one node.
void Node::foldNodeInto(aiNode const* node, Model* model) {
    if (std::string(node->mName.C_Str()).find("_RotationPivot") != std::string::npos) {
        model->hasRotationPivots = true;
        pivot = pivotOf(node);
    }
    addMeshes(node, model, true);
    for (unsigned i = 0; i < node->mNumChildren; i++)
        addChild(node->mChildren[i], model);
}

void Node::addChild(aiNode const* child, Model* model) {
    if (child == nullptr)
        return;
    if (stripSillyAssimpNodeNames(child->mName.C_Str()) == name)
        foldNodeInto(child, model);
    else
        children.push_back(std::make_unique<Node>(child, model));
}

// The pointers belong to the model's mesh list, which must be filled before nodes are built, or
// the indices are skipped as out of range.
void Node::addMeshes(aiNode const* node, Model* model, bool skipDuplicates) {
    for (unsigned i = 0; i < node->mNumMeshes; i++) {
        unsigned index = node->mMeshes[i];
        // A hostile file may name a mesh that does not exist.
        if (index >= model->meshes.size())
            continue;
        Mesh* mesh = model->meshes[index].get();
        if (skipDuplicates && std::find(meshes.begin(), meshes.end(), mesh) != meshes.end())
            continue;
        meshes.push_back(mesh);
    }
}

bool Node::sample(float time, glm::vec3& position, glm::quat& rotation) const {
    // Counts calls on nodes without keys too. It is a plain counter changed in a const method, so
    // two threads must not sample the same node at once.
    timesSampled++;
    if (positionKeys.empty() && rotationKeys.empty())
        return false;

    // When just one of the two tracks has keys, the other output gets a neutral value: zero here,
    // the identity rotation below.
    if (positionKeys.empty()) {
        position = glm::vec3(0.0f);
    } else {
        size_t i = firstKeyAtOrAfter(positionTimes, time);
        if (i == 0) {
            position = positionKeys[0];
        } else if (i == positionKeys.size()) {
            position = positionKeys.back();
        } else {
            // The time lies between keys i - 1 and i. With keys at 1 and 3 and a time of 1.5, d is
            // 2 and a is 0.25, so the earlier key weighs 0.75. Times outside the track hold the
            // first or last key.
            float d = positionTimes[i] - positionTimes[i - 1];
            if (d > 0.0f) {
                float a = (time - positionTimes[i - 1]) / d;
                position = positionKeys[i - 1] * (1.0f - a) + positionKeys[i] * a;
            } else {
                position = positionKeys[i];
            }
        }
    }

    if (rotationKeys.empty()) {
        rotation = glm::quat(1.0f, 0.0f, 0.0f, 0.0f);
    } else {
        size_t i = firstKeyAtOrAfter(rotationTimes, time);
        if (i == 0) {
            rotation = rotationKeys[0];
        } else if (i == rotationKeys.size()) {
            if (rotationKeys.size() == 1)
                rotation = rotationKeys[0];
            else
                rotation = slerpShortest(rotationKeys[i - 2], rotationKeys[i - 1], 1.0f);
        } else {
            float d = rotationTimes[i] - rotationTimes[i - 1];
            float a = d > 0.0f ? (time - rotationTimes[i - 1]) / d : 1.0f;
            rotation = slerpShortest(rotationKeys[i - 1], rotationKeys[i], a);
        }
    }
    return true;
}

namespace {

// Sorts a list of indices and applies it to both lists, so each key stays with its time: times 2,
// 0, 1 give the order 1, 2, 0. Both lists must have the same length.
template <typename Key>
void sortByTime(std::vector<float>& times, std::vector<Key>& keys) {
    if (std::is_sorted(times.begin(), times.end()))
        return;
    std::vector<size_t> order(times.size());
    for (size_t i = 0; i < order.size(); i++)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return times[a] < times[b]; });
    std::vector<float> sortedTimes;
    std::vector<Key> sortedKeys;
    sortedTimes.reserve(order.size());
    sortedKeys.reserve(order.size());
    for (size_t i : order) {
        sortedTimes.push_back(times[i]);
        sortedKeys.push_back(keys[i]);
    }
    times.swap(sortedTimes);
    keys.swap(sortedKeys);
}

} // namespace

void Node::sortKeys() {
    sortByTime(positionTimes, positionKeys);
    sortByTime(rotationTimes, rotationKeys);
}

// The outputs are added to, not set, so the caller must give them starting values. With keys at 0,
// 1 and 2, a time of 0 picks key 1, and a time of 2.5 finds none and changes nothing.
void Node::getFrame(float time, glm::vec3& position, glm::mat4& rotation) const {
    if (positionKeys.size() >= 2) {
        size_t i = firstKeyAtOrAfter(positionTimes, time, 1);
        if (i < positionKeys.size())
            position += positionKeys[i];
    }
    if (rotationKeys.size() >= 2) {
        size_t i = firstKeyAtOrAfter(rotationTimes, time, 1);
        if (i < rotationKeys.size())
            rotation = glm::mat4_cast(rotationKeys[i]) * rotation;
    }
}

} // namespace qvl::graphics
