#pragma once

#include <cstdint>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "bricks/Brick.h"

namespace qvl::tools {

// The falling pieces of removed bricks, made with the client's brick store.
//
// Least form: it exists, keeps how long pieces last, is deleted when the client leaves a game
// and counts the bricks it was asked to break; the pieces, their physics and drawing come with
// brick debris.
class BrickDebris {
public:
    // Breaks a copy of the brick into pieces where it stood (the brick itself is not touched).
    void spawn(bricks::Brick const&) { spawnCount++; }
    // Throws a copy of the brick whole from `transform` (its centre) with `velocity`.
    //
    // Least form: counts it and keeps the last one thrown.
    void spawn(bricks::Brick const& brick, glm::mat4 const& transform, glm::vec3 const& velocity) {
        spawnCount++;
        lastBrick = brick;
        lastTransform = transform;
        lastVelocity = velocity;
    }
    // How long a piece stays, in seconds (graphics/brickdebrisseconds); 0 for none.
    void setLifetime(float seconds) { lifetimeSeconds = seconds; }
    float getLifetime() const { return lifetimeSeconds; }

    uint32_t spawnCount = 0;
    bricks::Brick lastBrick;
    glm::mat4 lastTransform{1.0f};
    glm::vec3 lastVelocity{0.0f};

private:
    float lifetimeSeconds = 0;
};

} // namespace qvl::tools
