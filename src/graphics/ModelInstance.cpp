/*
 * Keeps the state of one placed copy of a model and copies what changed into the per-instance GL
 * buffers. Setters change memory and raise dirty marks; performMeshBufferUpdates later writes the
 * marked parts mesh by mesh and lowers the marks, so posing has to come before it. A copy's slot
 * is its place in the meshes' instance lists and also decides its offset in the buffers, so
 * construction and destruction must keep the two in step.
 */
#include "graphics/ModelInstance.h"

#include <algorithm>
#include <cmath>

#include <GL/glew.h>
#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include "core/Logger.h"
#include "core/StringFunctions.h"
#include "graphics/Mesh.h"
#include "graphics/Model.h"
#include "graphics/Node.h"

namespace qvl::graphics {

// Shared by all models and holding plain pointers, so the destructor must take a copy out before
// it goes.
std::vector<ModelInstance*> ModelInstance::highlightedInstances;

namespace {

// Keeps the order of the rest, which the meshes' lists need because position is the slot.
void eraseFirst(std::vector<ModelInstance*>& list, ModelInstance* instance) {
    auto found = std::find(list.begin(), list.end(), instance);
    if (found != list.end())
        list.erase(found);
}

void writeSlot(uint32_t buffer, GLintptr offset, GLsizeiptr bytes, void const* data) {
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    glBufferSubData(GL_ARRAY_BUFFER, offset, bytes, data);
}

} // namespace

// Without a model or meshes the copy stays unregistered with empty arrays, so validMesh refuses
// every index.
ModelInstance::ModelInstance(Model* owner) : model(owner) {
    if (model == nullptr || model->meshes.empty())
        return;
    size_t meshCount = model->meshes.size();
    meshMatrices.assign(meshCount, glm::mat4(1.0f));
    meshFlags.assign(meshCount, 0);
    meshColorSet.assign(meshCount, false);
    meshColors.assign(meshCount, glm::vec4(0.0f));
    meshHidden.assign(meshCount, false);
    flagsDirty.assign(meshCount, true);
    colorDirty.assign(meshCount, true);

    size_t nodeCount = model->nodes.size();
    nodeRotations.assign(nodeCount, glm::quat(1.0f, 0.0f, 0.0f, 0.0f));
    nodeRotationSet.assign(nodeCount, false);
    nodeMatrices.assign(nodeCount, glm::mat4(1.0f));

    // Only a face mesh of its own gets the bit, not a "Head" found as the fallback.
    int face = model->getFaceMeshIdx();
    if (face != -1 && lowercase(model->meshes[size_t(face)]->name) != "head")
        meshFlags[size_t(face)] |= faceMeshBit;

    // Read before the copy is added: with three copies in slots 0 to 2, this one gets 3.
    slot = uint32_t(model->meshes[0]->instances.size());
    model->instances.push_back(this);
    for (auto const& mesh : model->meshes)
        mesh->instances.push_back(this);
}

ModelInstance::~ModelInstance() {
    eraseFirst(highlightedInstances, this);
    if (model == nullptr)
        return;
    eraseFirst(model->instances, this);
    if (model->meshes.empty())
        return;
    // Copies behind this one move up, so their slots drop by one before the lists close the gap:
    // of A 0, B 1 and C 2, removing B leaves C at 1.
    std::vector<ModelInstance*>& slots = model->meshes[0]->instances;
    auto found = std::find(slots.begin(), slots.end(), this);
    if (found != slots.end())
        for (auto behind = found + 1; behind != slots.end(); ++behind)
            (*behind)->slot--;
    for (auto const& mesh : model->meshes)
        eraseFirst(mesh->instances, this);
}

bool ModelInstance::validMesh(int mesh) const { return mesh >= 0 && size_t(mesh) < meshMatrices.size(); }

void ModelInstance::markAllFlagsDirty() { std::fill(flagsDirty.begin(), flagsDirty.end(), true); }

void ModelInstance::setModelTransform(glm::mat4&& matrix) {
    if (matrix != transform)
        poseChanges++;
    transform = matrix;
    transformDirty = true;
}

void ModelInstance::setHidden(bool hide, bool viewOnly) {
    if (hide != hidden || viewOnly != hiddenViewOnly)
        poseChanges++;
    hidden = hide;
    hiddenViewOnly = viewOnly;
    // Hiding reaches the buffers as a flag bit and, unless viewOnly, as a zero matrix too, so both
    // the matrices and the flags of all meshes must be sent again.
    nodesDirty = true;
    transformDirty = true;
    markAllFlagsDirty();
}

void ModelInstance::setMeshHidden(int mesh, bool hide) {
    if (!validMesh(mesh)) {
        LogScope scope("ModelInstance::setMeshHidden");
        error("Mesh index " + std::to_string(mesh) + " out of range, there are " + std::to_string(meshMatrices.size()));
        return;
    }
    if (meshHidden[size_t(mesh)] != hide)
        poseChanges++;
    meshHidden[size_t(mesh)] = hide;
    nodesDirty = true;
}

void ModelInstance::setColor(int mesh, glm::vec4 colour) {
    if (!validMesh(mesh)) {
        LogScope scope("ModelInstance::setColor");
        error("Mesh index " + std::to_string(mesh) + " out of range, there are " + std::to_string(meshMatrices.size()));
        return;
    }
    meshColors[size_t(mesh)] = colour;
    meshColorSet[size_t(mesh)] = true;
    colorDirty[size_t(mesh)] = true;
}

// For a valid mesh, colour is written even when the result is false, which then means that no
// colour was set.
bool ModelInstance::getMeshColor(int mesh, glm::vec4& colour) const {
    if (!validMesh(mesh))
        return false;
    colour = meshColors[size_t(mesh)];
    return meshColorSet[size_t(mesh)];
}

// Replaces the whole word: decal and face bits survive only if flags contains them.
void ModelInstance::setFlags(int mesh, unsigned flags) {
    if (!validMesh(mesh)) {
        LogScope scope("ModeInstance::setFlags");
        error("Mesh index out of range.");
        return;
    }
    meshFlags[size_t(mesh)] = flags;
    flagsDirty[size_t(mesh)] = true;
}

void ModelInstance::setDecal(int mesh, int decal) {
    LogScope scope("ModeInstance::setDecal");
    if (!validMesh(mesh)) {
        error("Mesh index out of range.");
        return;
    }
    // The decal index has eight bits in the flags word; a larger one would spill into bit 17.
    if (decal > 255) {
        error("Decal index " + std::to_string(decal) + " out of range.");
        return;
    }
    uint32_t& flags = meshFlags[size_t(mesh)];
    // The old index goes first, or its bits would mix with the new: 5 | 2 would read as 7. A
    // negative decal stops after the clearing, which is how removeDecal works.
    flags &= ~(decalIndexMask | hasDecalBit);
    if (decal >= 0)
        flags |= (uint32_t(decal) << decalIndexShift) | hasDecalBit;
    flagsDirty[size_t(mesh)] = true;
}

void ModelInstance::removeDecal(unsigned mesh) { setDecal(int(mesh), -1); }

// Alpha above zero counts as highlighted, whatever the amount. The shared list changes only when
// that state flips, so a copy is in it at most once.
void ModelInstance::setHighlight(glm::vec4 const& colour, float amount) {
    bool wasHighlighted = highlightColor.a > 0.0f;
    highlightColor = colour;
    highlightAmount = amount;
    highlightDirty = true;
    if (model == nullptr || model->serverSide)
        return;
    bool highlighted = highlightColor.a > 0.0f;
    if (wasHighlighted && !highlighted)
        eraseFirst(highlightedInstances, this);
    else if (!wasHighlighted && highlighted)
        highlightedInstances.push_back(this);
}

void ModelInstance::clearHighlight() {
    bool wasHighlighted = highlightColor.a > 0.0f;
    highlightAmount = 0.0f;
    highlightColor = glm::vec4(0.0f);
    highlightDirty = true;
    if (model != nullptr && !model->serverSide && wasHighlighted)
        eraseFirst(highlightedInstances, this);
}

bool ModelInstance::getHighlight(glm::vec4& colour, float& amount) const {
    colour = highlightColor;
    amount = highlightAmount;
    return highlightColor.a > 0.0f;
}

glm::vec3 ModelInstance::getMeshCenter(int mesh) const {
    glm::mat4 matrix = transform * meshMatrices[size_t(mesh)];
    return glm::vec3(matrix * glm::vec4(model->meshes[size_t(mesh)]->center, 1.0f));
}

glm::quat ModelInstance::getMeshRotation(int mesh) const {
    glm::mat4 matrix = transform * meshMatrices[size_t(mesh)];
    // Unit columns take the scale out, since quat_cast expects a pure rotation: (0, 0.02, 0)
    // becomes (0, 1, 0).
    glm::mat3 rotation(glm::normalize(glm::vec3(matrix[0])), glm::normalize(glm::vec3(matrix[1])),
                       glm::normalize(glm::vec3(matrix[2])));
    return glm::quat_cast(rotation);
}

void ModelInstance::update(float milliseconds, bool dumpTree) {
    calculateMeshTransforms(milliseconds, glm::mat4(1.0f), nullptr, dumpTree ? 0 : -1);
    performMeshBufferUpdates();
}

// With a server-side model nothing is uploaded, yet the transform, highlight and node marks are
// lowered all the same.
void ModelInstance::performMeshBufferUpdates() {
    bool const transformWasDirty = transformDirty;
    transformDirty = false;
    if (model != nullptr && !model->serverSide) {
        // Offsets are in bytes, 64 for a matrix, 16 for a colour and 4 for a flag word or amount:
        // slot 3 has its matrix at byte 192.
        GLintptr const s = slot;
        for (size_t i = 0; i < model->meshes.size() && i < meshMatrices.size(); i++) {
            Mesh* mesh = model->meshes[i].get();
            if (mesh->hidden || !mesh->buffersCreated)
                continue;
            // A copy added since the buffers last grew has no room yet: grow them first.
            if (slot >= mesh->instanceCapacity)
                mesh->recompileInstances(glm::vec3(0.0f), 0.0f);
            if (highlightDirty) {
                writeSlot(mesh->buffers[HighlightColor], 16 * s, 16, &highlightColor);
                writeSlot(mesh->buffers[HighlightAmount], 4 * s, 4, &highlightAmount);
            }
            // A zero matrix collapses the mesh so that nothing of it is drawn. A mesh hidden by
            // itself gets it even when hiddenViewOnly is set.
            if ((hidden && !hiddenViewOnly) || meshHidden[i]) {
                glm::mat4 zero(0.0f);
                writeSlot(mesh->buffers[InstanceMatrix], 64 * s, 64, &zero);
            } else if (nodesDirty || transformWasDirty || !playing.empty()) {
                glm::mat4 matrix = transform * meshMatrices[i];
                writeSlot(mesh->buffers[InstanceMatrix], 64 * s, 64, &matrix);
                mesh->uploadSkins();
            }
            if (flagsDirty[i]) {
                // The hidden bit is added on the way out, so meshFlags stays as the setters left
                // it.
                uint32_t flags = meshFlags[i] | (hidden ? hiddenInstanceBit : 0u);
                writeSlot(mesh->buffers[InstanceFlags], 4 * s, 4, &flags);
                flagsDirty[i] = false;
            }
            if (colorDirty[i]) {
                writeSlot(mesh->buffers[InstanceColor], 16 * s, 16, &meshColors[i]);
                colorDirty[i] = false;
            }
        }
    }
    highlightDirty = false;
    // Lowered after the loop, as each mesh in it tests the mark.
    nodesDirty = false;
}

void ModelInstance::renderSelfOutline() const {
    if (model == nullptr || model->meshes.empty())
        return;
    std::vector<ModelInstance*> const& slots = model->meshes[0]->instances;
    auto found = std::find(slots.begin(), slots.end(), this);
    if (found != slots.end())
        model->renderSingleInstance(unsigned(found - slots.begin()));
}

// Puts attachment on top of the mesh that its model names in attachNode and returns true. When
// both models exist but there is no such mesh to use, attachment is hidden and the result is
// false.
bool ModelInstance::placeAttachment(ModelInstance* attachment, float scale) const {
    if (attachment == nullptr || attachment->model == nullptr || model == nullptr)
        return false;
    int target = model->getMeshIdxIgnoringCase(attachment->model->attachNode);
    if (target != -1 && !attachment->model->meshes.empty() && size_t(target) < meshMatrices.size()) {
        Mesh const* mesh = model->meshes[size_t(target)].get();
        // The mesh's centre, raised as far above it as min.y lies below: centre 3 and min 0 give y
        // 6.
        glm::vec3 point(mesh->center.x, 2.0f * mesh->center.y - mesh->min.y, mesh->center.z);
        // The mesh's matrix holds this model's own load scale (the player model is 0.02), which
        // places the point right; the attachment has a load scale of its own and must not take
        // this one too, or a hat comes out fifty times too small.
        glm::vec3 carrierScale = model->scale;
        // A scale near zero can't be divided by, so that axis is left uncorrected.
        for (int axis = 0; axis < 3; axis++)
            if (std::abs(carrierScale[axis]) < 1e-6f)
                carrierScale[axis] = 1.0f;
        attachment->transform = transform * meshMatrices[size_t(target)] * glm::translate(glm::mat4(1.0f), point) *
                                glm::scale(glm::mat4(1.0f), 1.0f / carrierScale) *
                                attachment->model->getAttachTransform(scale);
        attachment->transformDirty = true;
        // A hidden target mesh hides the attachment fully; otherwise it follows the carrier's own
        // settings.
        bool targetHidden = meshHidden[size_t(target)];
        bool newHidden = hidden || targetHidden;
        bool newViewOnly = targetHidden ? false : hiddenViewOnly;
        // Marks are raised only on a change, sparing a rewrite of the flags each time the
        // attachment is placed.
        if (newHidden != attachment->hidden || newViewOnly != attachment->hiddenViewOnly) {
            attachment->hidden = newHidden;
            attachment->hiddenViewOnly = newViewOnly;
            attachment->nodesDirty = true;
            attachment->markAllFlagsDirty();
        }
        return true;
    }
    if (!attachment->hidden) {
        attachment->hidden = true;
        attachment->hiddenViewOnly = false;
        attachment->nodesDirty = true;
        attachment->transformDirty = true;
        attachment->markAllFlagsDirty();
    }
    return false;
}

} // namespace qvl::graphics
