#pragma once

#include <glm/gtc/quaternion.hpp>
#include <glm/vec3.hpp>

namespace qvl::render {

// One emitter's emission state, kept by the emitter and advanced by the particle system.
//
// Least form: the fields the emitter resets when its type changes. The particle system that
// advances it comes with the world renderer.
struct EmitterClock {
    bool started = false;
    double startTime = 0.0;        // milliseconds
    double nextEmissionTime = 0.0; // milliseconds
    double lastUpdateTime = 0.0;   // milliseconds
    glm::vec3 lastPosition{0.0f};
    glm::quat lastRotation{1.0f, 0.0f, 0.0f, 0.0f};
};

} // namespace qvl::render
