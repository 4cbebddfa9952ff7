/*
 * Defines the material name table and sends heap allocation and release of single bricks to
 * BrickSlab, passing the record size both ways.
 */
#include "bricks/Brick.h"

#include "bricks/BrickSlab.h"

namespace qvl::bricks {

char const* const brickMaterialNames[maxBrickMaterial + 1] = {
    "None", "Undulo", "Bouncy", "Pearl", "Chrome", "Blink", "Hologram", "Glow", "Slippery", "Foil", "Rainbow",
};

void* Brick::operator new(std::size_t size) { return BrickSlab::take(size); }

void Brick::operator delete(void* place, std::size_t size) { BrickSlab::give(place, size); }

} // namespace qvl::bricks
