// The animation half of ModelInstance: playbacks, blending, node overrides and the tree walk.
#include <algorithm>
#include <cmath>
#include <iostream>

#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#ifndef GLM_ENABLE_EXPERIMENTAL
#define GLM_ENABLE_EXPERIMENTAL
#endif
#include <glm/gtx/matrix_decompose.hpp>

#include "core/Logger.h"
#include "graphics/Mesh.h"
#include "graphics/Model.h"
#include "graphics/ModelInstance.h"
#include "graphics/Node.h"

namespace qvl::graphics {

// Keeps the list of running animation slices and turns it into matrices. The play, hold, restart
// and stop calls only edit entries of `playing`; progressAnimations later moves their time and
// weight and drops entries that have faded out. calculateMeshTransforms starts at the root,
// advances the playbacks once, then goes down the tree, asking calculateNodeTransform for each
// node's blended local matrix. `nodesDirty` forces a walk when nothing is playing, and this code
// only ever sets it.
AnimationPlayback* ModelInstance::findPlayback(int id) {
    for (AnimationPlayback& playback : playing)
        if (playback.animation->id == id)
            return &playback;
    return nullptr;
}

AnimationPlayback const* ModelInstance::findPlayback(int id) const {
    for (AnimationPlayback const& playback : playing)
        if (playback.animation->id == id)
            return &playback;
    return nullptr;
}

void ModelInstance::playAnimation(int id, bool loop) {
    if (AnimationPlayback* existing = findPlayback(id)) {
        // Time and weight stay: a slice that was fading out fades back in from where it is.
        existing->loop = loop;
        existing->stopping = false;
        existing->fadingIn = true;
        return;
    }
    if (model == nullptr)
        return;
    // The loop has no break, so with duplicate ids the last matching slice is used.
    Animation const* slice = nullptr;
    for (Animation const& animation : model->animations)
        if (animation.id == id)
            slice = &animation;
    if (slice == nullptr)
        return;

    AnimationPlayback playback;
    // The playback points into the model's own list of animations, so those elements must stay in
    // place while it runs.
    playback.animation = slice;
    playback.time = slice->start;
    playback.loop = loop;
    // Keeps `playing` sorted by ascending id: with 1 and 4 running, 3 goes in before 4. The order
    // matters because later entries are blended over earlier ones.
    auto before = std::find_if(playing.begin(), playing.end(),
                               [id](AnimationPlayback const& other) { return other.animation->id > id; });
    playing.insert(before, playback);
}

// Pins a slice at a fraction of its length, starting it first if it is absent or fading out. With
// start 100, end 300 and fraction 0.25 the time becomes 150.
void ModelInstance::holdAnimation(int id, float fraction) {
    AnimationPlayback* playback = findPlayback(id);
    if (playback == nullptr || playback->stopping) {
        playAnimation(id, true);
        // Look it up again, since playAnimation may have inserted into the vector and moved its
        // elements. It is still null when the model has no slice with this id.
        playback = findPlayback(id);
        if (playback == nullptr)
            return;
    }
    // std::clamp passes NaN through, so it has to be replaced before the time is computed.
    if (!std::isfinite(fraction))
        fraction = 0.0f;
    Animation const* slice = playback->animation;
    float time = slice->start + std::clamp(fraction, 0.0f, 1.0f) * (slice->end - slice->start);
    if (!(playback->held && playback->time == time))
        nodesDirty = true;
    playback->held = true;
    playback->time = time;
}

// Rewinds a running slice but leaves its weight alone, so the pose does not lose its blend; an
// absent slice is started without looping.
void ModelInstance::restartAnimation(int id) {
    AnimationPlayback* playback = findPlayback(id);
    if (playback == nullptr) {
        playAnimation(id, false);
        return;
    }
    playback->loop = false;
    playback->stopping = false;
    playback->fadingIn = true;
    playback->time = playback->animation->start;
}

// Only marks the slice. It stays in `playing` and keeps blending until progressAnimations has
// faded it out.
void ModelInstance::stopAnimation(int id) {
    if (AnimationPlayback* playback = findPlayback(id))
        playback->stopping = true;
}

bool ModelInstance::isPlaying(int id) const {
    AnimationPlayback const* playback = findPlayback(id);
    return playback != nullptr && !playback->stopping;
}

void ModelInstance::progressAnimations(float milliseconds) {
    for (size_t i = 0; i < playing.size();) {
        AnimationPlayback& playback = playing[i];
        Animation const* slice = playback.animation;
        if (playback.stopping) {
            // A zero fadeOut is caught here, before the division below. The weight may drop under
            // 0 for one step; blending clamps it and the next call removes the entry.
            if (playback.weight <= 0.0f || slice->fadeOut == 0.0f) {
                // Erasing shifts the next playback into position i, so i must not advance. Setting
                // nodesDirty lets the walk continue even if this was the last entry; otherwise the
                // child calls would return early and keep old matrices.
                playing.erase(playing.begin() + ptrdiff_t(i));
                nodesDirty = true;
                continue;
            }
            playback.weight -= milliseconds / slice->fadeOut;
        } else if (playback.fadingIn) {
            if (playback.weight >= 1.0f || slice->fadeIn == 0.0f) {
                playback.fadingIn = false;
                playback.weight = 1.0f;
            } else {
                // With a fadeIn of 200, a 16 ms step adds 0.08. An overshoot such as 1.04 is set
                // to 1 on the next step.
                playback.weight += milliseconds / slice->fadeIn;
            }
        }
        if (!playback.held) {
            playback.time += playback.speed * milliseconds * slice->rate;
            if (playback.time >= slice->end) {
                // Looping keeps the overshoot: with start 100 and end 300, time 305 becomes 105. A
                // slice that does not loop starts fading out while its time runs on, and sampling
                // clamps that to the end, holding the last pose.
                if (playback.loop)
                    playback.time -= slice->end - slice->start;
                else
                    playback.stopping = true;
            }
        }
        i++;
    }
}

void ModelInstance::setNodeRotation(int nodeId, glm::quat const& rotation) {
    if (nodeId < 0 || size_t(nodeId) >= nodeRotations.size()) {
        LogScope scope("ModeInstance::setNodeRotation");
        error("Node index out of range.");
        return;
    }
    // Repeating the same rotation does not count as a pose change, so it causes no shadow redraw.
    if (!nodeRotationSet[size_t(nodeId)] || nodeRotations[size_t(nodeId)] != rotation)
        poseChanges++;
    nodeRotations[size_t(nodeId)] = rotation;
    nodeRotationSet[size_t(nodeId)] = true;
    nodesDirty = true;
}

glm::mat4 ModelInstance::calculateNodeTransform(Node const* node) const {
    glm::mat4 result;
    size_t const id = size_t(node->id);
    if (!node->hasKeys()) {
        result = node->transform;
    } else {
        glm::vec3 translation = node->restTranslation;
        glm::quat rotation = node->restRotation;
        // Each slice is mixed over the result so far, starting from the rest pose. From 0, a slice
        // at 10 with weight 1 gives 10, then one at 20 with weight 0.25 gives 12.5. A slice at
        // full weight replaces what came before it.
        for (AnimationPlayback const& playback : playing) {
            Animation const* slice = playback.animation;
            if (id >= slice->affectedNodes.size() || !slice->affectedNodes[id])
                continue;
            float time = std::min(std::max(playback.time, slice->start), slice->end);
            glm::vec3 position;
            glm::quat sampled;
            if (!node->sample(time, position, sampled))
                continue;
            float w = std::clamp(playback.weight, 0.0f, 1.0f);
            translation = translation * (1.0f - w) + position * w;
            rotation = slerpShortest(rotation, sampled, w);
        }
        glm::mat4 const identity(1.0f);
        // The rightmost factor acts first. With pivots the translation is applied and then rotated
        // about the pivot; without them the rotation is about the origin and the translation
        // follows.
        if (model->hasRotationPivots)
            result = glm::translate(identity, node->pivot) * glm::mat4_cast(rotation) *
                     glm::translate(identity, -node->pivot) * glm::translate(identity, translation);
        else
            result = glm::translate(identity, translation) * glm::mat4_cast(rotation);
    }
    // The override adds to the animated or rest matrix instead of replacing it. It turns the node
    // about headPivot, which stays where it was.
    if (id < nodeRotationSet.size() && nodeRotationSet[id]) {
        glm::mat4 const identity(1.0f);
        result = result * glm::translate(identity, node->headPivot) * glm::mat4_cast(nodeRotations[id]) *
                 glm::translate(identity, -node->headPivot);
    }
    return result;
}

void ModelInstance::calculateMeshTransforms(float milliseconds, glm::mat4 parent, Node const* node, int depth) {
    if (playing.empty() && !nodesDirty)
        return;
    // Node ids index nodeMatrices, so its size has to match the model's node list.
    if (model == nullptr || nodeMatrices.size() != model->nodes.size())
        return;
    if (node == nullptr) {
        node = model->rootNode.get();
        if (node == nullptr)
            return;
        progressAnimations(milliseconds);
        if (!playing.empty())
            poseChanges++;
    }

    glm::mat4 world = parent * calculateNodeTransform(node);
    if (depth >= 0) {
        std::string tabs(size_t(depth), '\t');
        std::cout << tabs << node->name << "\n";
        glm::vec3 scaling(1.0f), translation(0.0f), skew(0.0f);
        glm::quat rotation(1.0f, 0.0f, 0.0f, 0.0f);
        glm::vec4 perspective(0.0f);
        glm::decompose(world, scaling, rotation, translation, skew, perspective);
        for (Mesh const* mesh : node->meshes) {
            std::cout << tabs << "\t" << mesh->name << "\n";
            std::cout << tabs << "\t--Translation: " << translation.x << "," << translation.y << "," << translation.z
                      << "\n";
            std::cout << tabs << "\t--Rotation: " << rotation.w << ", " << rotation.x << ", " << rotation.y << ", "
                      << rotation.z << "\n";
            std::cout << tabs << "\t--Scale: " << scaling.x << ", " << scaling.y << ", " << scaling.z << "\n";
        }
    }

    // Model scale goes only into the stored matrices. Children receive the unscaled `world`;
    // passing `placed` would apply the scale again at every level, so a scale of 2 would be 8 by
    // the third.
    glm::mat4 placed = glm::scale(glm::mat4(1.0f), model->scale) * world;
    nodeMatrices[size_t(node->id)] = placed;
    for (Mesh const* mesh : node->meshes)
        if (size_t(mesh->index) < meshMatrices.size())
            meshMatrices[size_t(mesh->index)] = placed;

    // The 0 ms is not used, because time advances only in the call that starts with a null node.
    for (auto const& child : node->children)
        calculateMeshTransforms(0.0f, world, child.get(), depth < 0 ? -1 : depth + 1);
}

} // namespace qvl::graphics
