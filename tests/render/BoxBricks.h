#pragma once
// A basic box brick at a grid place, as the render tests build their chunks from.
#include <cstdint>

#include <glm/vec4.hpp>

#include "bricks/BrickTestTypes.h"

namespace qvl::test {

inline bricks::Brick boxBrick(int x, int y, int z, int width, int length, int height, glm::u8vec4 colour,
                              int material = 0) {
    bricks::Brick brick = makeBrick(x, y, z, width, height, length);
    brick.color = colour;
    brick.material = static_cast<uint8_t>(material);
    return brick;
}

} // namespace qvl::test
