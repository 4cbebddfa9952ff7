/*
 * Keeps a paint colour and a material, changes them from key presses, wheel steps and brick picks,
 * and draws the palette and the colour picker with Dear ImGui. The input methods alter the colour,
 * the material or the cursor cell (`row`, `column`) and call touch(), which restarts the fade that
 * render() measures. A change is only flagged in `changed`, for takeChange() to collect. Where two
 * colours are compared, it is by their packed bytes, so a difference too small to alter a byte
 * does not count. paletteLayout() supplies the measures for both the palette and the picker beside
 * it.
 */
#include "tools/PaintMenu.h"

#include <SDL2/SDL.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>

#include "bricks/Brick.h"
#include "core/SettingManager.h"
#include "core/StringFunctions.h"
#include "tools/BrickHotbar.h"
#include "ui/InputMap.h"
#include "ui/UserInterface.h"

namespace qvl::tools {

// Stored row by row, so a cell's index is row * 8 + column and two source lines make one palette
// row. The last four entries have alpha 0.4, which is why swatches are drawn over a checkerboard.
glm::vec4 const PaintMenu::palette[columns * rows] = {
    {1, 1, 1, 1},           {0.9f, 0.9f, 0.9f, 1},    {0.75f, 0.75f, 0.75f, 1}, {0.5f, 0.5f, 0.5f, 1},
    {0.3f, 0.3f, 0.3f, 1},  {0.15f, 0.15f, 0.15f, 1}, {0.05f, 0.05f, 0.05f, 1}, {0.6f, 0.55f, 0.5f, 1},
    {0.9f, 0, 0, 1},        {0.6f, 0, 0, 1},          {1, 0.4f, 0.4f, 1},       {0.95f, 0.45f, 0, 1},
    {1, 0.7f, 0.3f, 1},     {0.9f, 0.9f, 0, 1},       {1, 1, 0.5f, 1},          {0.75f, 0.6f, 0.1f, 1},
    {0, 0.5f, 0.25f, 1},    {0, 0.75f, 0, 1},         {0.4f, 0.9f, 0.4f, 1},    {0.2f, 0.35f, 0.1f, 1},
    {0.55f, 0.7f, 0.2f, 1}, {0, 0.6f, 0.6f, 1},       {0.4f, 0.9f, 0.85f, 1},   {0.1f, 0.3f, 0.3f, 1},
    {0.2f, 0, 0.8f, 1},     {0, 0.3f, 0.8f, 1},       {0.4f, 0.6f, 1, 1},       {0, 0.1f, 0.35f, 1},
    {0.5f, 0.3f, 0.8f, 1},  {0.75f, 0.5f, 1, 1},      {0.8f, 0.1f, 0.6f, 1},    {1, 0.6f, 0.85f, 1},
    {0.4f, 0.25f, 0.1f, 1}, {0.6f, 0.4f, 0.2f, 1},    {0.8f, 0.65f, 0.45f, 1},  {0.25f, 0.15f, 0.05f, 1},
    {1, 1, 1, 0.4f},        {0.6f, 0.8f, 1, 0.4f},    {1, 0.3f, 0.3f, 0.4f},    {0.3f, 1, 0.3f, 0.4f},
};

namespace {

// The remainder of a negative number is negative or zero in C++, so `count` is added before the
// second remainder: wrap(-1, 5) gives (-1 + 5) % 5 = 4. `count` must be above 0.
int wrap(int value, int count) { return (value % count + count) % count; }

ImU32 imColour(glm::vec4 const& colour) {
    uint32_t bytes = PaintMenu::toBytes(colour);
    return static_cast<ImU32>(bytes); // Dear ImGui packs red lowest too
}

// Fills the whole area light, then lays dark squares over every other cell. Odd rows start one
// cell further right, and squares at the right and bottom edges are cut to the area.
void checkerboard(ImDrawList& list, ImVec2 min, ImVec2 max, float square, float rounding) {
    list.AddRectFilled(min, max, IM_COL32(200, 200, 200, 255), rounding);
    // Keeps a tiny or zero size from dividing by zero or looping over a huge number of squares;
    // the plain light area remains.
    if (square < 1.0f)
        return;
    int across = static_cast<int>(std::ceil((max.x - min.x) / square));
    int down = static_cast<int>(std::ceil((max.y - min.y) / square));
    for (int j = 0; j < down; j++)
        for (int i = (j & 1); i < across; i += 2) {
            ImVec2 a(min.x + static_cast<float>(i) * square, min.y + static_cast<float>(j) * square);
            ImVec2 b(std::fmin(a.x + square, max.x), std::fmin(a.y + square, max.y));
            list.AddRectFilled(a, b, IM_COL32(120, 120, 120, 255));
        }
}

} // namespace

// Works from alpha down to red, so that red is shifted last and ends in the lowest byte. For
// example (1, 0.5, 0, 1) gives the bytes 255, 128, 0, 255, which is the word 0xFF0080FF.
uint32_t PaintMenu::toBytes(glm::vec4 const& colour) {
    uint32_t word = 0;
    for (int i = 3; i >= 0; i--) {
        float value = colour[i];
        uint32_t byte;
        if (!(value > 0.0f))
            byte = 0; // below 0, and not a number
        else if (value > 1.0f)
            byte = 255;
        else
            byte = static_cast<uint32_t>(value * 255.0f + 0.5f);
        word = (word << 8) | byte;
    }
    return word;
}

// The fade compares times from this clock only, so touch() and render() must both read it here.
uint32_t PaintMenu::now() const { return owner ? owner->now() : static_cast<uint32_t>(SDL_GetTicks()); }

void PaintMenu::touch() {
    lastActivityMs = now();
    framesSinceActivity = 0;
}

bool PaintMenu::keyHeld() const { return input && input->isCommandKeydown(ui::InputCommand::paintPalette); }

// Returns the first entry with the same bytes, or -1 for a colour outside the palette, such as one
// mixed in the picker.
int PaintMenu::paletteIndexOf(glm::vec4 const& colour) const {
    uint32_t wanted = toBytes(colour);
    for (int index = 0; index < columns * rows; index++)
        if (toBytes(palette[index]) == wanted)
            return index;
    return -1;
}

// Needs `column` below 8: on the material column the index would run into the next row, and in row
// 4 past the array (4 * 8 + 8 = 40). Callers check this first.
void PaintMenu::applyPaletteColor() {
    glm::vec4 const& entry = palette[row * columns + column];
    if (toBytes(entry) == toBytes(color))
        return;
    color = entry;
    changed = true;
}

void PaintMenu::pressNextColumn() {
    touch();
    if (!shown) {
        shown = true;
        // The press that brings the palette up moves only the cursor, to the cell of the current
        // colour. A cursor on the material column stays there, and a colour that is not a preset
        // leaves the cell as it was.
        if (column <= 7) {
            int index = paletteIndexOf(color);
            if (index >= 0) {
                column = index % columns;
                row = index / columns;
            }
        }
        return;
    }
    // Steps through nine stops, the eight colour columns and then the material column: 7 goes to
    // 8, and 8 back to 0. Landing on a colour column takes the colour at the current row.
    column = (column + 1) % (columns + 1);
    if (column != materialColumn)
        applyPaletteColor();
}

// Splits a key press into a tap and a hold. With the palette up, the column moves only on release,
// and only if the wheel was not turned meanwhile, so holding the key to scroll materials does not
// also move the cursor.
void PaintMenu::updatePaintKey(bool pressedNow) {
    if (pressedNow && shown) {
        keyDown = true;
        keyPressedWhileShown = true;
        touch();
    } else if (pressedNow) {
        // With the palette hidden, the press shows it at once. `keyPressedWhileShown` stays false,
        // so the release of this same press does not go on to the next column.
        pressNextColumn();
        keyDown = true;
        touch();
    } else {
        // A key held from an earlier frame keeps the palette from fading. Without a press on
        // record there is no release to handle either.
        if (!keyDown)
            return;
        if (shown)
            touch();
    }
    // Also reached in the frame of the press itself, so a tap that is already over by now is
    // finished in the same call.
    if (keyHeld())
        return;
    if (keyPressedWhileShown && !scrolledWhileHeld)
        pressNextColumn();
    keyDown = false;
    keyPressedWhileShown = false;
    scrolledWhileHeld = false;
}

bool PaintMenu::scroll(int steps) {
    // While the key is held the wheel turns the material whatever column the cursor is on, and
    // brings the palette up if it was hidden.
    if (keyHeld()) {
        shown = true;
        touch();
        if (steps != 0) {
            // Scrolling up lowers the index, so one step up from material 0 gives wrap(-1, 11) =
            // 10.
            material = wrap((material - steps) % materialCount, materialCount);
            changed = true;
            scrolledWhileHeld = true;
        }
        return true;
    }
    if (!shown)
        return false;
    touch();
    if (steps == 0)
        return true;
    if (column == materialColumn) {
        material = wrap((material - steps) % materialCount, materialCount);
        changed = true;
    } else {
        // One step up from row 0 wraps to row 4. The colour follows at once, which is allowed here
        // because the material column was handled above.
        row = wrap((row - steps) % rows, rows);
        applyPaletteColor();
    }
    return true;
}

// Clears the key state too, so that releasing a key still held does not bring the palette back up.
// The colour, material and cursor are kept.
void PaintMenu::putAway() {
    shown = false;
    keyDown = false;
    keyPressedWhileShown = false;
    scrolledWhileHeld = false;
}

void PaintMenu::pickFromBrick(glm::u8vec4 colour, unsigned char brickMaterial) {
    int m = brickMaterial > bricks::maxBrickMaterial ? 0 : brickMaterial;
    glm::vec4 taken = glm::vec4(colour) / 255.0f;
    // Compared before the members are overwritten, so picking a brick that already matches reports
    // no change, though it still shows the palette.
    if (toBytes(taken) != toBytes(color) || m != material)
        changed = true;
    material = m;
    shown = true;
    color = taken;
    touch();
    // The cursor follows a preset colour, but a cursor on the material column changes only its
    // row, so the wheel goes on choosing materials.
    int index = paletteIndexOf(color);
    if (index >= 0) {
        row = index / columns;
        if (column != materialColumn)
            column = index % columns;
    }
}

std::string PaintMenu::hintText() const {
    auto keyName = [this](ui::InputCommand command) -> std::string {
        if (!input)
            return "";
        int key = input->getKeyBind(command);
        // An unbound or out-of-range key yields an empty name, which also keeps the cast to a
        // scancode within SDL's range.
        if (key <= SDL_SCANCODE_UNKNOWN || key >= SDL_NUM_SCANCODES)
            return "";
        return SDL_GetScancodeName(static_cast<SDL_Scancode>(key));
    };
    return "Hold " + keyName(ui::InputCommand::paintPalette) + " + scroll material, " +
           keyName(ui::InputCommand::customPaintColor) + " custom";
}

namespace {

struct PaletteLayout {
    float font, swatch, gridWidth, gridHeight, widestName, contentWidth, width, height;
};

// Derives the sizes from the current font, so an ImGui context must exist. With a 13 pixel font a
// swatch is floor(20.8) = 20, the grid 8 * 20 + 7 gaps of 3 = 181 wide and 5 * 20 + 4 gaps of 3 =
// 112 high.
PaletteLayout paletteLayout(std::string const& hint) {
    PaletteLayout layout{};
    layout.font = ImGui::GetFontSize();
    layout.swatch = std::fmax(std::floor(1.6f * layout.font), 18.0f);
    layout.gridWidth = 8.0f * layout.swatch + 21.0f;
    layout.gridHeight = 5.0f * layout.swatch + 12.0f;
    for (char const* name : bricks::brickMaterialNames)
        layout.widestName = std::fmax(layout.widestName, ImGui::CalcTextSize(name).x);
    // The wider of the header line (swatch, gap, hint) and the grid with the material column
    // beside it decides the width, so neither sticks out of the panel.
    layout.contentWidth = std::fmax(layout.font + 6.0f + ImGui::CalcTextSize(hint.c_str()).x,
                                    layout.gridWidth + 9.0f + 12.0f + layout.widestName);
    layout.width = layout.contentWidth + 16.0f;
    // The 32 is the 8 pixel margins above and below, the two gaps of 6 around the grid and the 4
    // of the time bar. renderPalette() uses the same numbers, so change them together.
    layout.height = layout.font + 32.0f + layout.gridHeight;
    return layout;
}

} // namespace

glm::vec2 PaintMenu::paletteSize() const {
    if (!ImGui::GetCurrentContext())
        return glm::vec2(0.0f);
    PaletteLayout layout = paletteLayout(hintText());
    return glm::vec2(layout.width, layout.height);
}

void PaintMenu::renderPalette() {
    std::string hint = hintText();
    PaletteLayout l = paletteLayout(hint);
    ImGuiIO& io = ImGui::GetIO();
    // Behind every window: the palette is a heads-up display, and an open window (the settings,
    // the brick selector, the picker's own "Done") must stay readable and clickable over it.
    ImDrawList& list = *ImGui::GetBackgroundDrawList();
    float bottom = io.DisplaySize.y - 10.0f;
    // Above the brick hot bar where that would run under the panel, every slot left in sight.
    if (std::shared_ptr<BrickHotbar const> bar = brickBar.lock())
        if (float barLeft, barTop, barRight;
            bar->drawnRect(barLeft, barTop, barRight) && barLeft < 10.0f + l.width && barRight > 10.0f)
            bottom = std::min(bottom, barTop - 6.0f);
    // The panel is placed by its bottom edge and grows upwards with the font.
    ImVec2 panelMin(10.0f, bottom - l.height);
    list.AddRectFilled(panelMin, ImVec2(10.0f + l.width, bottom), IM_COL32(20, 20, 25, 210), 6.0f);
    float left = panelMin.x + 8.0f, top = panelMin.y + 8.0f;
    ImU32 const grey = IM_COL32(200, 200, 200, 255), orange = IM_COL32(255, 190, 0, 255);

    ImVec2 swatchMin(left, top), swatchMax(left + l.font, top + l.font);
    checkerboard(list, swatchMin, swatchMax, l.font / 2.0f, 2.0f);
    list.AddRectFilled(swatchMin, swatchMax, imColour(color), 2.0f);
    list.AddRect(swatchMin, swatchMax, grey, 2.0f);
    list.AddText(ImVec2(swatchMax.x + 6.0f, top), grey, hint.c_str());

    float gridTop = top + l.font + 6.0f;
    uint32_t current = getColor();
    for (int r = 0; r < rows; r++)
        for (int c = 0; c < columns; c++) {
            ImVec2 a(left + static_cast<float>(c) * (l.swatch + 3.0f),
                     gridTop + static_cast<float>(r) * (l.swatch + 3.0f));
            ImVec2 b(a.x + l.swatch, a.y + l.swatch);
            glm::vec4 const& entry = palette[r * columns + c];
            checkerboard(list, a, b, l.swatch / 3.0f, 3.0f);
            list.AddRectFilled(a, b, imColour(entry), 3.0f);
            // The cursor's orange frame wins over the white one marking the current colour. On the
            // material column no cell matches `column`, so the orange appears there instead.
            if (c == column && r == row)
                list.AddRect(a, b, orange, 3.0f, 0, 3.0f);
            else if (toBytes(entry) == current)
                list.AddRect(a, b, IM_COL32(255, 255, 255, 255), 3.0f, 0, 2.0f);
            else
                list.AddRect(a, b, IM_COL32(90, 90, 100, 200), 3.0f, 0, 1.0f);
        }

    float columnLeft = left + l.gridWidth + 9.0f, columnWidth = 12.0f + l.widestName;
    // Five of the eleven names fit, with the current one in the middle where possible: material 5
    // shows 3 to 7, material 0 shows 0 to 4, and material 10 shows 6 to 10.
    int first = std::max(0, std::min(6, material - 2));
    for (int r = 0; r < rows; r++) {
        int shownMaterial = first + r;
        ImVec2 a(columnLeft, gridTop + static_cast<float>(r) * (l.swatch + 3.0f));
        ImVec2 b(a.x + columnWidth, a.y + l.swatch);
        bool isCurrent = shownMaterial == material;
        list.AddRectFilled(a, b, isCurrent ? IM_COL32(70, 70, 85, 230) : IM_COL32(40, 40, 48, 200), 3.0f);
        list.AddText(ImVec2(a.x + 6.0f, a.y + (l.swatch - l.font) / 2.0f),
                     isCurrent ? IM_COL32(255, 255, 255, 255) : IM_COL32(170, 170, 170, 255),
                     bricks::brickMaterialNames[shownMaterial]);
        if (isCurrent) {
            if (column == materialColumn || keyHeld())
                list.AddRect(a, b, orange, 3.0f, 0, 3.0f);
            else
                list.AddRect(a, b, IM_COL32(255, 255, 255, 255), 3.0f, 0, 2.0f);
        }
    }
    float half = std::fmax(3.0f, 0.18f * l.swatch);
    float arrowX = columnLeft + columnWidth - 4.0f - half;
    // The arrows show that names are hidden above or below. Above 2 the list has moved off its
    // start; up to 7 it has not reached its end, as material 7 shows 5 to 9.
    if (material > 2) {
        float y = gridTop + 4.0f;
        list.AddTriangleFilled(ImVec2(arrowX - half, y + half), ImVec2(arrowX + half, y + half), ImVec2(arrowX, y),
                               grey);
    }
    if (material <= 7) {
        float y = gridTop + 5.0f * l.swatch + 12.0f - 4.0f;
        list.AddTriangleFilled(ImVec2(arrowX - half, y - half), ImVec2(arrowX + half, y - half), ImVec2(arrowX, y),
                               grey);
    }

    float barTop = gridTop + l.gridHeight + 6.0f;
    list.AddRectFilled(ImVec2(left, barTop), ImVec2(left + l.contentWidth, barTop + 4.0f), IM_COL32(60, 60, 70, 200),
                       2.0f);
    // What is left of the time or of the frames, whichever lasts longer.
    float left_ = std::fmax(1.0f - static_cast<float>(now() - lastActivityMs) / static_cast<float>(fadeMs),
                            1.0f - static_cast<float>(framesSinceActivity) / static_cast<float>(fadeFrames));
    if (left_ > 0.0f)
        list.AddRectFilled(ImVec2(left, barTop), ImVec2(left + l.contentWidth * left_, barTop + 4.0f), orange, 2.0f);
}

void PaintMenu::renderPicker() {
    ImGuiIO& io = ImGui::GetIO();
    float fontSize = ImGui::GetFontSize();
    glm::vec2 panel = paletteSize();
    // Beside the palette at the bottom; on a display too small for that, as far inside as the
    // picker's size (from its last frame) allows, with its top left kept on the display.
    ImVec2 corner(panel.x + 16.0f, io.DisplaySize.y - 10.0f);
    corner.x = std::max(0.0f, std::min(corner.x, io.DisplaySize.x - pickerSize.x));
    corner.y = std::max(corner.y, pickerSize.y);
    // The pivot (0, 1) makes `corner` the window's bottom left, so it grows upwards as it resizes
    // itself.
    ImGui::SetNextWindowPos(corner, ImGuiCond_Always, ImVec2(0.0f, 1.0f));
    bool open = isOpen;
    bool const shown = ImGui::Begin("Custom Color", &open,
                                    ImGuiWindowFlags_NoMove | ImGuiWindowFlags_AlwaysAutoResize |
                                        ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoNav);
    pickerSize = glm::vec2(ImGui::GetWindowSize().x, ImGui::GetWindowSize().y);
    if (shown) {
        ImGui::SetNextItemWidth(14.0f * fontSize);
        // Writes straight into `color`, so the palette shows the new colour during the drag,
        // before the change is reported.
        if (ImGui::ColorPicker4("##customColor", &color[0],
                                ImGuiColorEditFlags_AlphaBar | ImGuiColorEditFlags_AlphaPreviewHalf))
            customEdited = true;
        if (ImGui::Button("Done"))
            open = false;
    }
    // ImGui needs End() after every Begin(), even when Begin() returned false.
    ImGui::End();
    // Stored before the test below, so closing the picker in mid-edit also ends the edit and
    // reports it.
    isOpen = open;
    // A drag in the picker reports one change, at its end.
    if (customEdited && (!ImGui::IsAnyItemActive() || !isOpen)) {
        customEdited = false;
        changed = true;
    }
}

void PaintMenu::render() {
    if (!ImGui::GetCurrentContext() || (owner && owner->hideOverlays))
        return;
    if (shown && now() - lastActivityMs >= fadeMs && framesSinceActivity >= fadeFrames) {
        shown = false;
    } else if (shown) {
        renderPalette();
        // Only drawn frames count towards the fade; a pass in which the owner does not draw leaves
        // the count alone.
        if (!owner || owner->drawingPass())
            framesSinceActivity++;
    }
    if (isOpen) {
        // When the picker was closed from elsewhere, such as by toggleCustomColor(),
        // renderPicker() no longer runs, so an edit still pending is reported here.
        renderPicker();
    } else if (customEdited) {
        customEdited = false;
        changed = true;
    }
}

void PaintMenu::save(std::shared_ptr<SettingManager> const& settings) const {
    if (!settings)
        return;
    settings->addColor("hotbar/color", color, true, "");
    // A material outside the table is saved under the first name, so the array is not read out of
    // bounds.
    int index = material >= 0 && material <= bricks::maxBrickMaterial ? material : 0;
    settings->addString("hotbar/material", bricks::brickMaterialNames[index], true, "");
}

void PaintMenu::load(std::shared_ptr<SettingManager> const& settings) {
    if (!settings)
        return;
    glm::vec4 stored = settings->getColor("hotbar/color");
    // fmax before fmin: a component that is not a number becomes 0.
    for (int i = 0; i < 4; i++)
        color[i] = std::fmin(std::fmax(stored[i], 0.0f), 1.0f);
    // The material is matched by name without regard to case, and an unknown or missing name gives
    // 0. Loading does not set `changed`.
    std::string name = lowercase(settings->getString("hotbar/material"));
    material = 0;
    for (int index = 0; index <= bricks::maxBrickMaterial; index++)
        if (lowercase(bricks::brickMaterialNames[index]) == name)
            material = index;
}

} // namespace qvl::tools
