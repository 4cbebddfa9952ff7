#pragma once

#include <glm/gtc/quaternion.hpp>
#include <glm/vec3.hpp>

namespace qvl::simulation {

// The emission state of one emitting thing, owned by whoever emits (an emitter, a vehicle, a
// held item's click action) and advanced by the client's particle system, which keeps emission
// independent of the frame rate. Zero-initialised it has not started.
struct EmitterClock {
    bool started = false;
    double startMS = 0.0;        // time of the first call; the phi rotation counts from it
    double nextEmissionMS = 0.0; // when the next particle is due
    double lastUpdateMS = 0.0;   // time of the previous call
    glm::vec3 lastPosition{0.0f};
    glm::quat lastRotation{1.0f, 0.0f, 0.0f, 0.0f};
};

} // namespace qvl::simulation
