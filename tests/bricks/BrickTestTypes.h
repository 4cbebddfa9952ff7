/*
 * Makes bricks from a cell position and size, and puts hand-made special types into a catalogue,
 * so that a test can set up both without reading brick files.
 */
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <btBulletDynamicsCommon.h>

#include "bricks/Brick.h"
#include "bricks/BrickTypes.h"

namespace qvl::test {

inline bricks::Brick makeBrick(int x, int y, int z, int width = 1, int height = 1, int length = 1, int angle = 0) {
    bricks::Brick brick;
    brick.x = x;
    brick.y = y;
    brick.z = z;
    brick.width = static_cast<uint8_t>(width);
    brick.height = static_cast<uint8_t>(height);
    brick.length = static_cast<uint8_t>(length);
    brick.angle = static_cast<uint8_t>(angle);
    return brick;
}

// Appends a special type to a catalogue by hand, as a load would; `filled` lists the filled
// cells as bit numbers (empty: every cell).
inline bricks::SpecialBrickType& addSpecialType(bricks::BrickTypes& types, std::string const& name, int width,
                                                int height, int length, std::vector<int> const& filled = {},
                                                bool withShape = false) {
    auto type = std::make_unique<bricks::SpecialBrickType>();
    type->name = name;
    type->width = static_cast<uint8_t>(width);
    type->height = static_cast<uint8_t>(height);
    type->length = static_cast<uint8_t>(length);
    if (!filled.empty()) {
        // Starts with every cell empty; each number must be below width * height * length, so a
        // 2x1x3 type takes 0 to 5.
        type->occupancy.assign(static_cast<size_t>(width * height * length), false);
        for (int bit : filled)
            type->occupancy[static_cast<size_t>(bit)] = true;
    }
    // btBoxShape takes half extents, and one unit of height is 0.4 tall: height 3 gives 0.6.
    if (withShape)
        type->collisionShape = std::make_shared<btBoxShape>(btVector3(width * 0.5f, height * 0.2f, length * 0.5f));
    // Only the list grows, no specialIndex entry is made. The returned reference outlives later
    // additions, as the list holds pointers.
    types.specials.push_back(std::move(type));
    return *types.specials.back();
}

} // namespace qvl::test
