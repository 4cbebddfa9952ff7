#pragma once

#include <vector>

#include <glm/ext/vector_int3.hpp>
#include <glm/ext/vector_int3_sized.hpp>

#include "bricks/Brick.h"

namespace qvl::vehicles {

// The placement rule of vehicle files, shared by the server's placer and the client's ghost:
// how far to move the bricks so that the middle of the bottom of their bounds comes to rest on
// `position` (halves rounded toward zero, sums in 64 bits so that no position overflows). The
// list must not be empty.
glm::i64vec3 placementOffset(std::vector<bricks::Brick> const& list, glm::ivec3 const& position);

} // namespace qvl::vehicles
