#include "tools/SelectionBox.h"

#include <algorithm>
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

bricks::Brick SelectionBox::getBoxBrick() const {
    bricks::Brick brick;
    brick.x = lower[0];
    brick.y = lower[1];
    brick.z = lower[2];
    auto side = [this](int axis) {
        int64_t extent = static_cast<int64_t>(upper[axis]) - lower[axis];
        return static_cast<uint8_t>(std::clamp<int64_t>(extent, 1, 255));
    };
    brick.width = side(0);
    brick.height = side(1);
    brick.length = side(2);
    brick.color = glm::u8vec4(90, 170, 255, 255);
    return brick;
}

bool SelectionBox::getFaceBrick(bricks::Brick& out) const {
    int face = draggedFace >= 0 ? draggedFace : hoveredFace;
    if (state < 2 || face < 0 || face > 5)
        return false;
    out = getBoxBrick();
    out.color = glm::u8vec4(255, 230, 60, 255);
    int axis = face / 2;
    int32_t at = face % 2 == 0 ? lower[axis] : upper[axis] - 1;
    uint8_t* sides[3] = {&out.width, &out.height, &out.length};
    int32_t* corner[3] = {&out.x, &out.y, &out.z};
    *sides[axis] = 1;
    *corner[axis] = at;
    return true;
}

} // namespace qvl::tools
