#pragma once

#include <vector>

#include "bricks/Brick.h"

namespace qvl::bench {

// 100 × 100 bricks of 2 × 2 studs, `plates` high, centred on the origin, in grid order: a flat
// 10,000-brick vehicle body.
inline std::vector<bricks::Brick> brickGrid(int plates) {
    std::vector<bricks::Brick> out;
    out.reserve(10'000);
    for (int x = 0; x < 100; x++)
        for (int z = 0; z < 100; z++) {
            bricks::Brick brick;
            brick.x = 2 * x - 100;
            brick.z = 2 * z - 100;
            brick.width = brick.length = 2;
            brick.height = static_cast<uint8_t>(plates);
            out.push_back(brick);
        }
    return out;
}

} // namespace qvl::bench
