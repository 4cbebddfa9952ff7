#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qvl::graphics {

// Cap on the animation work of one model: the keys its nodes hold plus the key samples taken to
// work out which nodes each slice moves. A 1 KB shape can ask for millions of rest-pose keys,
// and every slice samples every key inside it, so without a bound a hostile file stalls loading.
constexpr uint64_t maxModelAnimationWork = uint64_t(1) << 20;

// One named time slice of a model's single animation track. Models keep these by value in
// their `animations` list; `Model::addAnimation` gives a fresh record (id -1) the next free id
// and works out which nodes the slice really moves.
struct Animation {
    float start = 0;    // first time of the slice on the track
    float end = 0;      // last time of the slice on the track
    float rate = 0.04f; // track time advanced per millisecond at playback speed 1
    int id = -1;        // -1 asks Model::addAnimation for the next free id
    std::string name;
    float fadeIn = 0;  // milliseconds
    float fadeOut = 0; // milliseconds
    // One bit per node of the model, by node id: the slice moves that node.
    std::vector<bool> affectedNodes;
};

} // namespace qvl::graphics
