#pragma once

#include <cstdint>

#include <glm/vec3.hpp>

#include "bricks/Brick.h"

namespace qvl::tools {

// The box that marks bricks to slice off into a vehicle: off (0), waiting for its first corner
// (1) or a finished box (2) between `lower` and the exclusive `upper` corner, in studs along x
// and z and plates along y.
//
// Least form: a click where the aim hits sets a one-cell box; dragging faces comes with the
// building tools.
class SelectionBox {
public:
    int state = 0;
    int32_t lower[3] = {0, 0, 0};
    int32_t upper[3] = {0, 0, 0};
    int hoveredFace = -1;
    int draggedFace = -1;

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
    // A click along `direction` from `from`; `hit` tells whether the aim met something at `hitPoint`.
    void press(glm::vec3 const& from, glm::vec3 const& direction, bool hit, glm::vec3 const& hitPoint);
    void release() { draggedFace = -1; }
    void update(glm::vec3 const&, glm::vec3 const&) {}

    // A see-through brick that shows the box: blue, its corner at `lower`, each side the box's
    // extent kept within 1..255.
    bricks::Brick getBoxBrick() const;
    // The face being dragged or pointed at as a yellow slab one cell thin on the box's side; false
    // (and `out` untouched) when the box is not placed or no face is meant.
    bool getFaceBrick(bricks::Brick& out) const;
};

} // namespace qvl::tools
