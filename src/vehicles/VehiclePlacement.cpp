/*
 * Finds the bounds of a brick list in one pass and derives the move that centres it in x and z and
 * sets its lowest brick on the target height.
 */
#include "vehicles/VehiclePlacement.h"

#include <algorithm>
#include <limits>

namespace qvl::vehicles {

glm::i64vec3 placementOffset(std::vector<bricks::Brick> const& list, glm::ivec3 const& position) {
    int64_t minX = std::numeric_limits<int64_t>::max(), minY = minX, minZ = minX;
    int64_t endX = std::numeric_limits<int64_t>::min(), endZ = endX;
    for (auto const& brick : list) {
        minX = std::min<int64_t>(minX, brick.x);
        minY = std::min<int64_t>(minY, brick.y);
        minZ = std::min<int64_t>(minZ, brick.z);
        endX = std::max<int64_t>(endX, int64_t{brick.x} + brick.xExtent());
        endZ = std::max<int64_t>(endZ, int64_t{brick.z} + brick.zExtent());
    }
    // Bricks from x 2 to 7 with position 0 give -(9 / 2) = -4, so they come to span -2 to 3.
    return {position.x - (minX + endX) / 2, position.y - minY, position.z - (minZ + endZ) / 2};
}

} // namespace qvl::vehicles
