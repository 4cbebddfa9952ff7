#pragma once

#include <cstdint>
#include <vector>

#include <glm/gtc/quaternion.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "graphics/AnimationPlayback.h"

namespace qvl::graphics {

class Model;
class Node;

// One drawn copy of a model: its model matrix, per-mesh colours, decals, flags and hidden meshes,
// highlight, playing animation slices and node overrides, and the node and mesh matrices those
// produce. It registers itself with its model and every mesh, whose instance buffers hold it at
// `slot`. Must be destroyed before its model. Main thread only.
class ModelInstance {
public:
    explicit ModelInstance(Model* model);
    ~ModelInstance();
    ModelInstance(ModelInstance const&) = delete;
    ModelInstance& operator=(ModelInstance const&) = delete;

    // Appearance. A mesh index out of range is logged and changes nothing.
    void setModelTransform(glm::mat4&& matrix);
    void setHidden(bool hidden, bool viewOnly);
    void setMeshHidden(int mesh, bool hidden);
    void setColor(int mesh, glm::vec4 colour);
    bool getMeshColor(int mesh, glm::vec4& colour) const;
    void setFlags(int mesh, unsigned flags);
    // -1 clears the decal; 0 to 255 selects a layer of the decal array.
    void setDecal(int mesh, int decal);
    void removeDecal(unsigned mesh);
    void setHighlight(glm::vec4 const& colour, float amount);
    void clearHighlight();
    bool getHighlight(glm::vec4& colour, float& amount) const;

    // Queries; the mesh index must be valid.
    glm::vec3 getMeshCenter(int mesh) const;
    glm::quat getMeshRotation(int mesh) const;

    // Per frame, for an owner that updates this one copy by itself.
    void update(float milliseconds, bool dumpTree);
    void performMeshBufferUpdates();
    void renderSelfOutline() const;
    // Places `attachment` on the mesh of this copy that its model's attach line names; false
    // (and the attachment hidden) when there is no such mesh.
    bool placeAttachment(ModelInstance* attachment, float scale) const;

    // Animation playback; unknown ids are ignored.
    void playAnimation(int id, bool loop);
    void holdAnimation(int id, float fraction);
    void restartAnimation(int id);
    void stopAnimation(int id);
    bool isPlaying(int id) const;
    void progressAnimations(float milliseconds);
    void setNodeRotation(int nodeId, glm::quat const& rotation);
    glm::mat4 calculateNodeTransform(Node const* node) const;
    // Walks the tree from `node` (null: the root, after advancing the playbacks) and fills
    // nodeMatrices and meshMatrices. depth >= 0 also prints the tree to standard output.
    void calculateMeshTransforms(float milliseconds, glm::mat4 parent, Node const* node, int depth);

    // Every instance whose highlight alpha is above 0, in the order they became highlighted.
    static std::vector<ModelInstance*> highlightedInstances;

    Model* model = nullptr;
    std::vector<AnimationPlayback> playing;
    std::vector<glm::quat> nodeRotations;
    std::vector<bool> nodeRotationSet;
    glm::mat4 transform{1.0f};
    bool hidden = false;
    bool hiddenViewOnly = false;
    std::vector<glm::mat4> meshMatrices;
    std::vector<glm::mat4> nodeMatrices;
    std::vector<uint32_t> meshFlags;
    std::vector<glm::vec4> meshColors;
    std::vector<bool> meshColorSet;
    std::vector<bool> meshHidden;
    glm::vec4 highlightColor{0.0f};
    float highlightAmount = 0.0f;
    bool highlightDirty = true;
    bool nodesDirty = true;
    bool transformDirty = true;
    std::vector<bool> flagsDirty;
    std::vector<bool> colorDirty;
    uint32_t slot = 0;
    // Counts the changes of what the copy's drawn shape and place depend on: its model matrix,
    // a node rotation, a step of a playing animation, a hidden mesh. Point-light shadows note
    // the count they were drawn with (`poseChangesSeen`) and redraw for copies that moved since.
    uint32_t poseChanges = 0;
    uint32_t poseChangesSeen = 0;

private:
    bool validMesh(int mesh) const;
    AnimationPlayback* findPlayback(int id);
    AnimationPlayback const* findPlayback(int id) const;
    void markAllFlagsDirty();
};

} // namespace qvl::graphics
