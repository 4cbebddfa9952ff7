// The model's side of animation: bone links and the registration of animation slices.
#include <algorithm>
#include <cmath>

#include <glm/glm.hpp>

#include "core/Logger.h"
#include "graphics/Mesh.h"
#include "graphics/Model.h"
#include "graphics/Node.h"

namespace qvl::graphics {

namespace {

float finiteOr(float value, float fallback) { return std::isfinite(value) ? value : fallback; }

// `budget` is the number of samples still allowed; false with `budget` 0 when it ran out first.
bool movesNode(Node const* node, Animation const& animation, glm::vec3 const& restTranslation,
               glm::quat const& restRotation, uint64_t& budget) {
    std::vector<float> times{animation.start, animation.end};
    for (float time : node->positionTimes)
        if (time > animation.start && time < animation.end)
            times.push_back(time);
    for (float time : node->rotationTimes)
        if (time > animation.start && time < animation.end)
            times.push_back(time);
    for (float time : times) {
        if (budget == 0)
            return false;
        budget--;
        glm::vec3 position;
        glm::quat rotation;
        if (!node->sample(time, position, rotation))
            return false;
        if (glm::distance(position, restTranslation) > 0.01f || std::abs(glm::dot(rotation, restRotation)) < 0.99999f)
            return true;
    }
    return false;
}

} // namespace

void Model::findBoneNodes() {
    for (auto const& mesh : meshes) {
        mesh->boneNodes.clear();
        for (std::string const& bone : mesh->boneNames) {
            Node const* found = nullptr;
            for (Node const* node : nodes) {
                if (node->name == bone) {
                    found = node;
                    break;
                }
            }
            if (found == nullptr) {
                error(path + ": " + mesh->name + " is skinned to a node called " + bone +
                      " that isn't in it, so it's drawn as it was bound");
                mesh->boneNodes.clear();
                break;
            }
            mesh->boneNodes.push_back(int32_t(found->id));
        }
    }
}

void Model::addAnimation(Animation& animation, int id) {
    // Slices also come from scripts and packets: times that are not finite fall back to defaults.
    animation.start = finiteOr(animation.start, 0.0f);
    animation.end = finiteOr(animation.end, 0.0f);
    animation.rate = finiteOr(animation.rate, 0.04f);
    animation.fadeIn = finiteOr(animation.fadeIn, 0.0f);
    animation.fadeOut = finiteOr(animation.fadeOut, 0.0f);

    animation.id = id < 0 ? int(animations.size()) : id;
    animation.affectedNodes.assign(nodes.size(), false);
    uint64_t budget = maxModelAnimationWork - std::min(animationWork, maxModelAnimationWork);
    uint64_t const before = budget;
    for (Node const* node : nodes) {
        if (!node->hasKeys())
            continue;
        glm::vec3 restTranslation = isDts ? node->restTranslation : glm::vec3(0.0f);
        glm::quat restRotation = isDts ? node->restRotation : glm::quat(1.0f, 0.0f, 0.0f, 0.0f);
        // Once the work is used up a node counts as moved: posing it needlessly costs a little
        // each frame, leaving out a node that moves would freeze it.
        if (budget == 0 || movesNode(node, animation, restTranslation, restRotation, budget) || budget == 0)
            animation.affectedNodes[size_t(node->id)] = true;
    }
    animationWork += before - budget;
    if (budget == 0 && !animationWorkReported) {
        animationWorkReported = true;
        error(path + " has more animation than can be worked out (over " + std::to_string(maxModelAnimationWork) +
              " keys and samples), so its animated nodes count as moved by every later slice");
    }
    animations.push_back(std::move(animation));
}

void Model::setDefaultFrame(float time) {
    for (Node* node : nodes) {
        if (node->positionKeys.empty() || node->rotationKeys.empty())
            continue;
        glm::vec3 position(0.0f);
        glm::mat4 rotation(1.0f);
        node->getFrame(time, position, rotation);
        node->restTranslation = position;
        node->restRotation = glm::quat_cast(rotation);
    }
}

} // namespace qvl::graphics
