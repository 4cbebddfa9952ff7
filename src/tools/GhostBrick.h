#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include <glm/vec3.hpp>

#include "bricks/Brick.h"

namespace qvl::ui {
class InputMap;
}
namespace qvl::simulation {
class Terrain;
}

namespace qvl::tools {

// The brick being placed: a whole brick outside any brick store, put where the player aims and
// moved, turned and resized by held keys in whole studs and plates, relative to the camera.
// Main thread only.
class GhostBrick {
public:
    // How strongly the see-through bricks of the building tools glow at `seconds` of the
    // program's clock, 0 to 1: 0.8 times a second, the same for this brick and a vehicle ghost.
    static float pulseAt(double seconds);

    // One movement command's key: held since when, and since the last repeated step.
    struct KeyRepeat {
        bool held = false;
        float heldMs = 0;
        float sinceStepMs = 0;
    };

    // The brick as it would be planted (its body stays null); y never below 0.
    bricks::Brick brick;
    bool shown = false;  // shown and may be planted
    bool placed = false; // spawnAt put it into the world at least once; until then it cannot show
    bool resizeMode = false;
    bool superShift = false; // moves go by the brick's own footprint and height
    std::array<KeyRepeat, 8> keyRepeat{};
    // What the last update did: a move or resize step, a turn.
    bool movedThisFrame = false;
    bool rotatedThisFrame = false;
    // The world's ground: the ghost never sinks into it. Null while the world has none.
    std::shared_ptr<simulation::Terrain> terrain;

    // Sizes (kept to 1..255) and type (0 basic, else special index + 1). A special type ends
    // resize mode: only basic bricks are resized.
    void select(int width, int height, int length, unsigned short type);
    // Shows the ghost when it was placed before; gives back whether it was (else the caller
    // spawns it).
    bool show() {
        if (placed)
            shown = true;
        return placed;
    }
    // Stands the ghost against the surface hit at `point` with the surface's `normal`.
    void spawnAt(glm::vec3 const& point, glm::vec3 const& normal);
    void move(int dx, int dy, int dz);
    // Turns by quarter turns about the footprint's centre (half studs round up).
    void rotate(int quarterTurns);
    // Grows or shrinks the footprint along x (axis 0) or z by `delta`; a negative side moves the
    // negative face, else the positive one.
    void resizeHorizontal(int axis, int side, int delta);
    // Lifts the ghost out of the terrain (after the terrain changed).
    void keepAboveGround();
    // The frame's toggles and held movement keys, steps chosen from the camera's direction.
    void update(float frameMs, std::shared_ptr<ui::InputMap> const& input, glm::vec3 const& cameraDirection);

private:
    void step(int command, glm::ivec2 forward, glm::ivec2 right);
    void logStep() const;
};

} // namespace qvl::tools
