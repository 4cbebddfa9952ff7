#pragma once

namespace qvl::tools {

// The falling pieces of removed bricks, made with the client's brick store.
//
// Least form: it exists, keeps how long pieces last and is deleted when the client leaves a
// game; the pieces, their physics and drawing come with brick debris.
class BrickDebris {
public:
    // How long a piece stays, in seconds (graphics/brickdebrisseconds); 0 for none.
    void setLifetime(float seconds) { lifetimeSeconds = seconds; }
    float getLifetime() const { return lifetimeSeconds; }

private:
    float lifetimeSeconds = 0;
};

} // namespace qvl::tools
