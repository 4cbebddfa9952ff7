#pragma once

#include <cmath>
#include <cstdint>
#include <memory>

#include <glm/vec4.hpp>
#include <glm/gtc/type_precision.hpp>

#include "ui/Window.h"

namespace qvl {
class SettingManager;
}
namespace qvl::ui {
class InputMap;
}

namespace qvl::tools {

// "Paint Menu": the paint colour and material.
//
// Least form: the colour, material and active flags; it draws nothing yet.
class PaintMenu : public ui::Window {
public:
    explicit PaintMenu(std::shared_ptr<ui::InputMap> input) : Window("Paint Menu"), inputMap(std::move(input)) {}

    // The colour as bytes from the lowest: red, green, blue, alpha (each clamped to 0..1 times
    // 255, rounded).
    uint32_t getColor() const {
        uint32_t word = 0;
        for (int i = 3; i >= 0; i--) {
            float component = std::fmin(std::fmax(color[i], 0.0f), 1.0f);
            word = (word << 8) | static_cast<uint32_t>(std::lround(component * 255.0f));
        }
        return word;
    }
    // The paint key: takes the can out, or while it is out moves to the next colour column.
    void updatePaintKey(bool pressed) {
        if (!pressed)
            return;
        if (active)
            column++;
        active = true;
        changed = true;
    }
    // A wheel step while the can is out moves along the column; false (not taken) otherwise.
    bool scroll(int by) {
        if (!active)
            return false;
        row += by;
        changed = true;
        return true;
    }
    // The custom colour window is this window.
    void toggleCustomColor() { isOpen = !isOpen; }
    // Takes a planted brick's colour and material.
    void pickFromBrick(glm::u8vec4 colour, unsigned char brickMaterial) {
        color = glm::vec4(colour) / 255.0f;
        material = brickMaterial;
        changed = true;
    }
    void putAway() {
        if (active)
            changed = true;
        active = false;
    }
    bool takeChange() { return take(changed); }

    // The colour and the material's name as "hotbar/color" and "hotbar/material" of the
    // remembered state.
    void save(std::shared_ptr<SettingManager> const& settings) const;
    void load(std::shared_ptr<SettingManager> const& settings);

    glm::vec4 color{1.0f, 1.0f, 1.0f, 1.0f};
    int material = 0;
    bool active = false;
    bool changed = false;
    int column = 0;
    int row = 0;
    std::shared_ptr<ui::InputMap> inputMap;
};

} // namespace qvl::tools
