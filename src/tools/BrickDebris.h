#pragma once

#include <cstdint>

namespace qvl::bricks {
class Brick;
}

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
    // How long a piece stays, in seconds (graphics/brickdebrisseconds); 0 for none.
    void setLifetime(float seconds) { lifetimeSeconds = seconds; }
    float getLifetime() const { return lifetimeSeconds; }

    uint32_t spawnCount = 0;

private:
    float lifetimeSeconds = 0;
};

} // namespace qvl::tools
