#pragma once

#include <cmath>
#include <cstdint>
#include <memory>

#include <glm/vec4.hpp>

#include "ui/Window.h"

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
    void putAway() {
        if (active)
            changed = true;
        active = false;
    }
    bool takeChange() { return take(changed); }

    glm::vec4 color{1.0f, 1.0f, 1.0f, 1.0f};
    int material = 0;
    bool active = false;
    bool changed = false;
    std::shared_ptr<ui::InputMap> inputMap;
};

} // namespace qvl::tools
