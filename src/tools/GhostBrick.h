#pragma once

#include <cstdint>
#include <memory>

#include <glm/vec3.hpp>

#include "bricks/Brick.h"

namespace qvl::ui {
class InputMap;
}

namespace qvl::tools {

// The brick being placed: its size, type, colour and material and where it stands.
//
// Least form: choosing the brick, showing it and putting it where the player aims; the keys
// that move, turn and resize it come with the building tools.
class GhostBrick {
public:
    // The brick as it would be planted (its body stays null).
    bricks::Brick brick;
    bool shown = false;
    bool resizeMode = false;
    bool superShift = false; // moves go by the brick's own size
    // Set by update when it moved or turned the ghost this frame.
    bool movedThisFrame = false;
    bool rotatedThisFrame = false;

    // Takes the size and type number (0 basic, else special index + 1) of the brick to place.
    void select(int width, int height, int length, unsigned short type);
    // Shows the ghost; false when it was not shown before (the caller then places it).
    bool show() {
        bool was = shown;
        shown = true;
        return was;
    }
    // Stands the ghost on the cell beside `point`, on the side that `normal` faces.
    void spawnAt(glm::vec3 const& point, glm::vec3 const& normal);
    // The frame's keys; the least form has none of its own, so the ghost stays where it is.
    void update(float milliseconds, std::shared_ptr<ui::InputMap> const& input, glm::vec3 const& cameraDirection);
};

} // namespace qvl::tools
