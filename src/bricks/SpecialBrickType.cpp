/*
 * Answers whether a cell of a special brick type is filled, from its box and its occupancy bits.
 */
#include "bricks/SpecialBrickType.h"

namespace qvl::bricks {

bool SpecialBrickType::isCellFilled(int w, int h, int l) const {
    if (w < 0 || h < 0 || l < 0 || w >= width || h >= height || l >= length)
        return false;
    if (occupancy.empty())
        return true;
    // With width 2 and length 3, cell (1, 1, 2) is bit (1 × 3 + 2) × 2 + 1 = 11.
    size_t bit = (static_cast<size_t>(h) * length + static_cast<size_t>(l)) * width + static_cast<size_t>(w);
    return bit < occupancy.size() && occupancy[bit];
}

} // namespace qvl::bricks
