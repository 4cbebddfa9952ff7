#pragma once

#include <memory>
#include <vector>

#include <glm/gtc/quaternion.hpp>
#include <glm/vec3.hpp>

#include "render/PointLightSource.h"

namespace qvl::audio {
class AudioSystem;
}
namespace qvl::render {
class ParticleSystem;
}
namespace qvl::simulation {
class Item;
}

namespace qvl::tools {

// Plays the click actions of held items: their sounds, particles and lights.
//
// Least form: it remembers the clicks and releases, what the frame last told it about the held
// item, and offers the lights put in `runningLights`; the actions themselves come with the held
// items.
class ClickActionPlayer {
public:
    void onClick(unsigned itemId, double nowMs, audio::AudioSystem*, std::shared_ptr<simulation::Item> const&) {
        clicks++;
        lastItemId = itemId;
        lastClickMs = nowMs;
    }
    void onRelease() { releases++; }

    // Once a frame: the clock (the particle system's, else SDL's milliseconds) and the held item's
    // drawn pose; without an item (`hasItem` false) the pose is the origin and no turn.
    void update(double time, audio::AudioSystem*, render::ParticleSystem*, std::shared_ptr<simulation::Item> const& item,
                glm::vec3 const& position, glm::quat const& rotation, bool hasItem) {
        updates++;
        lastUpdateMs = time;
        heldItem = item;
        heldPosition = position;
        heldRotation = rotation;
        holdingItem = hasItem;
    }
    // Appends the lights of the running actions to the frame's list.
    void addLights(std::vector<render::PointLightSource>& lights) const {
        lights.insert(lights.end(), runningLights.begin(), runningLights.end());
    }

    int clicks = 0;
    int releases = 0;
    unsigned lastItemId = 0;
    double lastClickMs = 0;

    int updates = 0;
    double lastUpdateMs = 0;
    std::weak_ptr<simulation::Item> heldItem;
    glm::vec3 heldPosition{0.0f};
    glm::quat heldRotation{1.0f, 0.0f, 0.0f, 0.0f};
    bool holdingItem = false;
    std::vector<render::PointLightSource> runningLights;
};

} // namespace qvl::tools
