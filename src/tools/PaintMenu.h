#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <glm/gtc/type_precision.hpp>
#include <glm/vec2.hpp>
#include <glm/vec4.hpp>

#include "ui/Window.h"

namespace qvl {
class SettingManager;
}
namespace qvl::ui {
class InputMap;
}

namespace qvl::tools {

class BrickHotbar;

// "Paint Menu": the paint colour and material, and the palette that chooses them: 40 preset
// colours in 5 rows of 8 and a material column, worked with the paint key and the wheel, shown
// at the bottom left and fading once 2 s have passed since the last use and it has been drawn in
// 4 frames since (a slow machine's player sees it long enough to work it). The window's open flag
// is the "Custom Color" picker. Main thread only.
class PaintMenu : public ui::Window {
public:
    static constexpr int columns = 8, rows = 5, materialColumn = 8, materialCount = 11;
    static constexpr uint32_t fadeMs = 2000;
    static constexpr int fadeFrames = 4;
    static glm::vec4 const palette[columns * rows];

    explicit PaintMenu(std::shared_ptr<ui::InputMap> input) : Window("Paint Menu"), input(std::move(input)) {}

    // The colour's bytes (each component clamped below at 0, 255 above 1, else rounded), red in
    // the lowest byte, then green, blue and alpha.
    static uint32_t toBytes(glm::vec4 const& colour);
    uint32_t getColor() const { return toBytes(color); }

    // Once a frame with whether the paint key was pressed this frame.
    void updatePaintKey(bool pressedNow);
    // Wheel steps; true when the paint menu took them (else they pass on to the hot bars).
    bool scroll(int steps);
    // Shows the palette at the current colour, or moves to the next column.
    void pressNextColumn();
    // Takes the palette entry of the current cell when it differs from the colour.
    void applyPaletteColor();
    void putAway();
    void toggleCustomColor() { isOpen = !isOpen; }
    // Takes a brick's colour bytes and material (one above 10 counts as 0).
    void pickFromBrick(glm::u8vec4 colour, unsigned char brickMaterial);
    bool takeChange() { return take(changed); }

    // "Hold <paint key> + scroll material, <custom key> custom".
    std::string hintText() const;
    // The palette panel's width and height in pixels for the current font.
    glm::vec2 paletteSize() const;

    void render() override;
    void renderClosed() override { render(); }

    // The colour and the material's name as "hotbar/color" and "hotbar/material" of the
    // remembered state.
    void save(std::shared_ptr<SettingManager> const& settings) const;
    void load(std::shared_ptr<SettingManager> const& settings);

    std::shared_ptr<ui::InputMap> input;
    // The brick hot bar, which the palette stands above where the two would meet.
    std::weak_ptr<BrickHotbar const> brickBar;
    glm::vec4 color{1.0f, 1.0f, 1.0f, 1.0f};
    int material = 0;
    bool shown = false; // the palette is up
    uint32_t lastActivityMs = 0;
    int framesSinceActivity = 0; // frames that drew the palette since the last use
    int column = 0;              // 0..7, or 8 for the material column
    int row = 0;
    bool customEdited = false;
    // The picker window's size in its last frame, to keep it on the display.
    glm::vec2 pickerSize{0.0f, 0.0f};
    bool changed = false;
    bool keyDown = false;
    bool keyPressedWhileShown = false;
    bool scrolledWhileHeld = false;

private:
    uint32_t now() const;
    // The palette was used now: its fade starts again.
    void touch();
    bool keyHeld() const;
    int paletteIndexOf(glm::vec4 const& colour) const;
    void renderPalette();
    void renderPicker();
};

} // namespace qvl::tools
