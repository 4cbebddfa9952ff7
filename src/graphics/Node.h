#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <glm/gtc/quaternion.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

struct aiNode;

namespace qvl::graphics {

class Mesh;
class Model;

// The part of an imported node name before assimp's FBX helper marker "_$AssimpFbx$_", or the
// whole name when the marker does not occur.
std::string stripSillyAssimpNodeNames(std::string name);

// One node of a model's hierarchy: its static local transform, the meshes hung from it and, when
// the model is animated, its keyframes on the model's one track. The tree owns its children.
class Node {
public:
    // Builds this node and its whole subtree, appending each new node to the model's `nodes`
    // (so ids number the nodes in pre-order). Children that are assimp's auxiliary copies of
    // this node are folded into it.
    Node(aiNode const* node, Model* model);
    ~Node();
    Node(Node const&) = delete;
    Node& operator=(Node const&) = delete;

    // Merges an auxiliary node assimp inserted for an FBX pivot into this node.
    void foldNodeInto(aiNode const* node, Model* model);

    // The interpolated key pose at `time`; false (outputs untouched) when the node has no keys.
    bool sample(float time, glm::vec3& position, glm::quat& rotation) const;
    // A stepped key lookup that skips key 0: adds the position key and pre-multiplies the
    // rotation key found for `time` (used to pick a rest frame).
    void getFrame(float time, glm::vec3& position, glm::mat4& rotation) const;

    bool hasKeys() const { return !positionKeys.empty() || !rotationKeys.empty(); }
    // Puts the keys in time order (keys with equal times keep their order), as sampling needs; a
    // file may list them in any order.
    void sortKeys();

    std::vector<glm::vec3> positionKeys;
    std::vector<float> positionTimes;
    std::vector<glm::quat> rotationKeys;
    std::vector<float> rotationTimes;
    glm::mat4 transform{1.0f};
    glm::vec3 restTranslation{0.0f};
    glm::quat restRotation{1.0f, 0.0f, 0.0f, 0.0f};
    std::vector<Mesh*> meshes;
    std::vector<std::unique_ptr<Node>> children;
    int64_t id = 0;
    glm::vec3 pivot{0.0f};
    glm::vec3 headPivot{0.0f};
    std::string name;
    // How often sample() ran on this node: the sampling work its slices and playback cost, kept
    // apart from the model's own count so that its cap can be checked from outside.
    mutable uint64_t timesSampled = 0;

private:
    void addChild(aiNode const* child, Model* model);
    void addMeshes(aiNode const* node, Model* model, bool skipDuplicates);
};

// Interpolates from q0 to q1 along the shorter arc (linear and unnormalised when they are
// nearly equal), as glm's slerp does; playback blends with the same rule.
glm::quat slerpShortest(glm::quat const& q0, glm::quat q1, float a);

} // namespace qvl::graphics
