/*
 * Lets the player mark a box of grid cells with the mouse and resize it by dragging its faces. A
 * first press places a one-cell box, a later press picks the face under the ray and remembers
 * where the drag began, and update, called with the current ray, moves that face until release.
 * Dragging measures the ray's nearest point on an axis line fixed at the press, so the box follows
 * the change since then. The box is kept in whole cells and converted to world units for ray
 * tests.
 */
#include "tools/SelectionBox.h"

#include <algorithm>
#include <cmath>

#include <glm/geometric.hpp>

#include "bricks/Brick.h"

namespace qvl::tools {

namespace {

// World units of a grid coordinate on an axis (plates along y).
float worldOf(int axis, int64_t coordinate) {
    return static_cast<float>(coordinate) * (axis == 1 ? bricks::plateHeight : 1.0f);
}

// Rounds down, so -0.5 falls in cell -1 and not 0. The negated test also catches NaN, which would
// otherwise reach an undefined conversion to an integer.
int32_t boxCellOf(float value) {
    if (!(value > -2.0e9f && value < 2.0e9f))
        return 0;
    return static_cast<int32_t>(std::floor(value));
}

} // namespace

int SelectionBox::faceUnderRay(glm::vec3 const& origin, glm::vec3 const& direction) const {
    // Intersects the ray with the three pairs of parallel planes: the latest entry and the
    // earliest exit bound the part inside the box, and the face that set each bound is remembered.
    float tNear = -3.4028235e38f, tFar = 3.4028235e38f;
    int nearFace = -1, farFace = -1;
    for (int axis = 0; axis < 3; axis++) {
        float low = worldOf(axis, lower[axis]), high = worldOf(axis, upper[axis]);
        float o = origin[axis], d = direction[axis];
        // Parallel to this pair of planes, the ray either lies between them throughout or misses;
        // dividing by d would give no useful distance.
        if (std::fabs(d) < 1e-6f) {
            if (o < low || o > high)
                return -1;
            continue;
        }
        float t1 = (low - o) / d, t2 = (high - o) / d;
        // A ray heading toward positive x meets the low plane first, so it enters by face 0 and
        // exits by face 1; heading the other way swaps them.
        int entry = t1 <= t2 ? 2 * axis : 2 * axis + 1;
        int exit = t1 <= t2 ? 2 * axis + 1 : 2 * axis;
        float nearer = std::fmin(t1, t2), farther = std::fmax(t1, t2);
        if (nearer > tNear) {
            tNear = nearer;
            nearFace = entry;
        }
        if (farther < tFar) {
            tFar = farther;
            farFace = exit;
        }
    }
    // Entry after exit means the ray passes beside the box; a negative exit means the box is
    // wholly behind the origin.
    if (tNear > tFar || tFar < 0.0f)
        return -1;
    return tNear >= 0.0f ? nearFace : farFace;
}

bool SelectionBox::alongAxis(int face, glm::vec3 const& origin, glm::vec3 const& direction, float& out) const {
    if (face < 0 || face > 5)
        return false;
    glm::vec3 axis(0.0f);
    axis[face / 2] = 1.0f;
    float h = glm::dot(direction, direction);
    float l = glm::dot(axis, direction);
    glm::vec3 w = faceAnchor - origin;
    float denominator = h - l * l;
    if (!(denominator >= 1e-4f))
        return false;
    // Solves for the closest points of two lines, with the axis of unit length and h allowing a
    // direction that is not. For an anchor at the origin, axis x and a ray from (3, 0, 5) along
    // -z, l is 0 and the result is 3.
    out = (glm::dot(direction, w) * l - glm::dot(axis, w) * h) / denominator;
    return std::isfinite(out);
}

bool SelectionBox::press(glm::vec3 const& origin, glm::vec3 const& direction, bool hit, glm::vec3 const& hitPoint) {
    if (state == 0)
        return false;
    if (state == 1) {
        float length = glm::length(direction);
        // A miss keeps the tool waiting for its first click but still consumes the press.
        if (!hit || !(length > 0.0f))
            return true;
        // Just beyond the surface that was hit: the cell of the brick or ground itself.
        glm::vec3 p = hitPoint + 0.01f * direction / length;
        lower[0] = boxCellOf(p.x);
        lower[1] = boxCellOf(p.y / bricks::plateHeight);
        lower[2] = boxCellOf(p.z);
        for (int axis = 0; axis < 3; axis++)
            upper[axis] = lower[axis] + 1;
        state = 2;
        return true;
    }
    if (state == 2) {
        int face = faceUnderRay(origin, direction);
        if (face < 0)
            return true;
        int axis = face / 2;
        for (int i = 0; i < 3; i++)
            faceAnchor[i] = (worldOf(i, lower[i]) + worldOf(i, upper[i])) / 2.0f;
        // Uses the face's own plane on the dragged axis and the box's middle on the other two.
        // This must be set before alongAxis, which measures from it.
        faceAnchor[axis] = worldOf(axis, face % 2 ? upper[axis] : lower[axis]);
        dragStartCoord = face % 2 ? upper[axis] : lower[axis];
        float s;
        if (alongAxis(face, origin, direction, s)) {
            draggedFace = face;
            dragStartParam = s;
            state = 3;
        }
    }
    return true;
}

void SelectionBox::update(glm::vec3 const& origin, glm::vec3 const& direction) {
    float s;
    if (state == 3 && draggedFace >= 0 && alongAxis(draggedFace, origin, direction, s)) {
        int axis = draggedFace / 2;
        float moved = s - dragStartParam;
        if (axis == 1)
            moved /= bricks::plateHeight;
        // A box is one cell at least and 64 studs (160 plates) at most on every axis.
        int64_t limit = axis == 1 ? 160 : 64;
        // Counts from the coordinate at the press, not the current one, so rounding does not build
        // up over frames. Clamping before lround keeps huge values convertible.
        int64_t wanted = static_cast<int64_t>(dragStartCoord) +
                         std::clamp<int64_t>(std::lround(std::clamp(moved, -1.0e6f, 1.0e6f)), -1000000, 1000000);
        // The opposite face stays put. With lower 3 and upper 4 on x, dragging face 1 by 2.6 studs
        // wants 4 + 3 = 7; dragging it by -5 wants -1 and stops at 4.
        if (draggedFace % 2)
            upper[axis] = static_cast<int32_t>(
                std::clamp<int64_t>(wanted, int64_t(lower[axis]) + 1, int64_t(lower[axis]) + limit));
        else
            lower[axis] = static_cast<int32_t>(
                std::clamp<int64_t>(wanted, int64_t(upper[axis]) - limit, int64_t(upper[axis]) - 1));
        hoveredFace = draggedFace;
    } else if (state == 2) {
        hoveredFace = faceUnderRay(origin, direction);
    } else {
        hoveredFace = draggedFace;
    }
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
    int face = hoveredFace;
    if (state < 2 || face < 0 || face > 5)
        return false;
    out = getBoxBrick();
    out.color = glm::u8vec4(255, 230, 60, 255);
    int axis = face / 2;
    // upper is exclusive, so the last cell inside the box is upper - 1: a box from 3 to 7 shows
    // its max face in cell 6.
    int32_t at = face % 2 == 0 ? lower[axis] : upper[axis] - 1;
    uint8_t* sides[3] = {&out.width, &out.height, &out.length};
    int32_t* corner[3] = {&out.x, &out.y, &out.z};
    *sides[axis] = 1;
    *corner[axis] = at;
    return true;
}

} // namespace qvl::tools
