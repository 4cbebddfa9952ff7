#pragma once

// The client's model path for a DTS shape, without OpenGL, for the fuzzer and for the regression
// test that replays its corpus: the shape read into a scene, then the node tree with its
// keyframes and one animation slice per sequence (Model::buildNodeTree, which the client loader
// runs), then one slice over the whole track as a script or packet may add later. Its time and
// memory are bounded by the model's cap on keys and samples.
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include <assimp/scene.h>
#include <glm/vec3.hpp>

#include "graphics/DtsScene.h"
#include "graphics/DtsSequence.h"
#include "graphics/Model.h"
#include "graphics/Node.h"

namespace qvl::fuzz {

struct DtsModelResult {
    bool read = false; // the reader accepted the shape
    size_t nodes = 0;
    size_t animations = 0;
    uint64_t animationWork = 0;
    // Counted on the nodes themselves, apart from animationWork: what the cap must bound.
    uint64_t keysHeld = 0;
    uint64_t samplesTaken = 0;
};

inline DtsModelResult runDtsModelPath(std::span<unsigned char const> bytes) {
    DtsModelResult result;
    std::vector<graphics::DtsSequence> sequences;
    // The folder of the made-up path holds no textures, so no file is opened.
    std::unique_ptr<aiScene> scene(graphics::loadDtsSceneFromBytes(bytes, "fuzz-nowhere/shape.dts", &sequences));
    if (!scene)
        return result;
    result.read = true;
    // A descriptor that does not exist leaves an empty record to build on.
    graphics::Model model("fuzz-nowhere/none.txt", true, glm::vec3(1.0f));
    model.buildNodeTree(scene.get(), true, true, sequences);
    graphics::Animation whole;
    whole.start = 0;
    whole.end = 1e9f;
    model.addAnimation(whole, -1);
    result.nodes = model.nodes.size();
    result.animations = model.animations.size();
    result.animationWork = model.animationWork;
    for (graphics::Node const* node : model.nodes) {
        result.keysHeld += node->positionKeys.size() + node->rotationKeys.size();
        result.samplesTaken += node->timesSampled;
    }
    return result;
}

} // namespace qvl::fuzz
