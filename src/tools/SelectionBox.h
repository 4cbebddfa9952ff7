#pragma once

#include <cstdint>

#include <glm/vec3.hpp>

#include "bricks/Brick.h"

namespace qvl::tools {

// The box that marks bricks to slice off into a vehicle: off (0), waiting for its first click
// (1), a shown box (2) or a face being dragged (3). The box runs from `lower` to the exclusive
// `upper` corner, in studs along x and z and plates along y. Faces are 0 min x, 1 max x, 2 min y,
// 3 max y, 4 min z, 5 max z. Main thread only.
class SelectionBox {
public:
    int state = 0;
    int32_t lower[3] = {0, 0, 0};
    int32_t upper[3] = {1, 1, 1};
    int hoveredFace = -1;
    int draggedFace = -1;
    int32_t dragStartCoord = 0;
    float dragStartParam = 0;
    glm::vec3 faceAnchor{0.0f}; // the dragged face's centre in world units

    bool active() const { return state != 0; }
    void toggle() {
        if (state != 0)
            switchOff();
        else
            state = 1;
    }
    void switchOff() {
        state = 0;
        hoveredFace = -1;
        draggedFace = -1;
    }
    // The face a ray enters (or, from inside, leaves) the box through; -1 for a miss.
    int faceUnderRay(glm::vec3 const& origin, glm::vec3 const& direction) const;
    // Where along the face's axis line (through `faceAnchor`) the ray passes nearest; false when
    // the ray runs nearly parallel to the axis.
    bool alongAxis(int face, glm::vec3 const& origin, glm::vec3 const& direction, float& out) const;
    // A click: the first places a one-cell box in the cell hit, later ones start dragging the
    // face under the ray. False only while the tool is off.
    bool press(glm::vec3 const& origin, glm::vec3 const& direction, bool hit, glm::vec3 const& hitPoint);
    void release() {
        if (state == 3)
            state = 2;
        draggedFace = -1;
    }
    // Once a frame: moves the dragged face, or finds the face under the ray.
    void update(glm::vec3 const& origin, glm::vec3 const& direction);

    // A see-through brick that shows the box: blue, its corner at `lower`, each side the box's
    // extent kept within 1..255.
    bricks::Brick getBoxBrick() const;
    // The hovered face as a yellow slab one cell thin on the box's side; false (and `out`
    // untouched) when the box is not shown or no face is hovered.
    bool getFaceBrick(bricks::Brick& out) const;
};

} // namespace qvl::tools
