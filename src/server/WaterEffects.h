#pragma once

#include <cstdint>
#include <random>

#include <btBulletDynamicsCommon.h>
#include <glm/vec3.hpp>

namespace qvl::simulation {
class WaterSurface;
}

// What bodies crossing the water surface make: a splash with bubbles going in, a sound coming
// out. The server's tick runs the check for every dynamic and every vehicle without wheels.
namespace qvl::server {

// The generator behind the water sounds' pitch: one MT19937 for the whole process, seeded once
// from the system's random device on first use. Tests may reseed it.
std::mt19937& waterSoundGenerator();

// What one crossing makes; `sound` is null when it makes nothing.
struct WaterCrossing {
    char const* sound = nullptr; // "Splash" (entering) or "ExitWater" (leaving)
    bool bubbles = false;        // entering: "playerBubbleEmitter" at the position
    glm::vec3 position{0.0f};    // the box's centre at the water's height
    float pitch = 1.0f;
    float volume = 0.0f;
};

// The crossing check of one body with the world box (`boxMin`, `boxMax`) and velocity: sets
// `inWater` when the box's bottom went below the water, clears it when the bottom rose half a
// unit above it. A change makes a sound only when more than 699 ms passed since `lastSoundMs`
// (unsigned 32-bit difference) and the body moves faster than 6 units a second across the
// surface; `lastSoundMs` then becomes `now`. Louder and lower for faster and larger bodies.
WaterCrossing checkWaterCrossing(btVector3 const& boxMin, btVector3 const& boxMax, glm::vec3 const& velocity,
                                 simulation::WaterSurface const& water, bool& inWater, uint32_t& lastSoundMs,
                                 uint32_t now, std::mt19937& random);

} // namespace qvl::server
