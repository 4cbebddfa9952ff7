#include "tools/SelectionBox.h"

#include <cmath>

#include "bricks/Brick.h"

namespace qvl::tools {

void SelectionBox::press(glm::vec3 const&, glm::vec3 const& direction, bool hit, glm::vec3 const& hitPoint) {
    if (state != 1 || !hit)
        return;
    // The cell just inside what was hit.
    glm::vec3 inside = hitPoint + direction * 0.01f;
    lower[0] = static_cast<int32_t>(std::floor(inside.x));
    lower[1] = static_cast<int32_t>(std::floor(inside.y / bricks::plateHeight));
    lower[2] = static_cast<int32_t>(std::floor(inside.z));
    for (int axis = 0; axis < 3; axis++)
        upper[axis] = lower[axis] + 1;
    state = 2;
}

} // namespace qvl::tools
