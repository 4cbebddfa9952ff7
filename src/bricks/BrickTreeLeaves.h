#pragma once

#include <cstdint>

#include "bricks/Brick.h"
#include "bricks/BrickSlab.h"

namespace qvl::bricks {

// How the brick store's tree keeps bricks in its leaves (see PlainLeaves in RTree.h): each brick
// as its slab number, half a pointer, and each box's extent in one byte, since a brick spans at
// most 255 cells along any axis. Most of the tree's nodes are leaves, and this takes a leaf from
// 276 bytes to 168.
struct BrickTreeLeaves {
    using Stored = uint32_t;
    using Extent = uint8_t;
    static uint32_t toStored(Brick* const& brick) { return BrickSlab::handleOf(brick); }
    static Brick* fromStored(uint32_t handle) { return static_cast<Brick*>(BrickSlab::placeOf(handle)); }
    // A brick is in the store's tree once, and slab numbers are dense: the tree keeps each
    // brick's leaf in a table by slab number (four bytes a place) and removes without a search.
    static constexpr bool uniqueKeys = true;
    static uint32_t keyOf(uint32_t handle) { return handle; }
};

} // namespace qvl::bricks
