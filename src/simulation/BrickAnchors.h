#pragma once

#include <cstdint>

namespace qvl::simulation {

// The planted bricks as a rope tied to one sees them: whether the brick is still there. The
// brick store (bricks::BrickHolder) provides it.
class BrickAnchors {
public:
    virtual bool hasBrick(uint32_t id) const = 0;

protected:
    ~BrickAnchors() = default;
};

} // namespace qvl::simulation
