// The paint menu: the paint key, the wheel and brick picks working the palette, the palette as
// drawn, and the colour and material in the remembered state (read from a state file written
// by hand in the settings format, and what saving leaves in the settings).
#include "tools/PaintMenu.h"

#include <algorithm>
#include <cfloat>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/SettingManager.h"
#include "support/InterfaceDriver.h"
#include "support/TestSupport.h"
#include "tools/BrickHotbar.h"
#include "tools/HeldKeys.h"
#include "ui/UserInterface.h"

namespace qvl::tools {
namespace {

glm::vec4 palette(int index) { return PaintMenu::palette[index]; }

struct StoredPaint {
    char const* what;
    std::string lines; // under "hotbar"
    glm::vec4 color;
    int material;
};

TEST(PaintMenu, LoadKeepsTheColourInRangeAndFindsTheMaterialByName) {
    for (StoredPaint const& stored : std::vector<StoredPaint>{
             {"in range, a name in another case",
              "\tcolor\tvec4\t0.2 0.4 0.6 0.8\t\n\tmaterial\tstring\tcHrOmE\t\n",
              {0.2f, 0.4f, 0.6f, 0.8f},
              4},
             {"out of range and not a number",
              "\tcolor\tvec4\t2 -1 nan 0.5\t\n\tmaterial\tstring\tGlow\t\n",
              {1.0f, 0.0f, 0.0f, 0.5f},
              7},
             {"an unknown material", "\tcolor\tvec4\t0 0 0 1\t\n\tmaterial\tstring\tPlastic\t\n", {0, 0, 0, 1}, 0},
             {"nothing stored", "\tother\tstring\tx\t\n", {1, 1, 1, 1}, 0},
         }) {
        SCOPED_TRACE(stored.what);
        test::TempDir folder;
        test::writeFile(folder / "state.txt", "hotbar\n" + stored.lines);
        auto state = std::make_shared<SettingManager>((folder / "state.txt").string());
        ASSERT_NE(
            state->getPreference(stored.lines.find("other") == std::string::npos ? "hotbar/material" : "hotbar/other"),
            nullptr)
            << "the hand-written file did not parse";
        PaintMenu paint(nullptr);
        paint.color = {0.3f, 0.3f, 0.3f, 0.3f};
        paint.material = 9;
        paint.load(state);
        for (int i = 0; i < 4; i++)
            EXPECT_FLOAT_EQ(paint.color[i], stored.color[i]) << i;
        EXPECT_EQ(paint.material, stored.material);
        EXPECT_FALSE(paint.takeChange()) << "loading is not a change to send";
    }
}

TEST(PaintMenu, SaveStoresTheColourAndTheMaterialsName) {
    test::TempDir folder;
    auto state = std::make_shared<SettingManager>((folder / "state.txt").string());
    state->addString("hotbar/material", "Pearl", true, "");
    PaintMenu paint(nullptr);
    paint.color = {1.0f, 0.0f, 0.2f, 0.4f};
    paint.material = 10;
    paint.save(state);
    EXPECT_EQ(state->getColor("hotbar/color"), glm::vec4(1.0f, 0.0f, 0.2f, 0.4f));
    EXPECT_EQ(state->getString("hotbar/material"), "Rainbow");
}

using ui::InputCommand;

// The paint key as the client loop reports it: pressed this frame, and held or not by then.
struct PaintKey {
    test::HeldKeys keys;
    PaintMenu paint{keys.input};
    void press(bool stillHeld) {
        keys.hold(InputCommand::paintPalette, true);
        if (!stillHeld)
            keys.hold(InputCommand::paintPalette, false);
        paint.updatePaintKey(keys.input->pollCommand(InputCommand::paintPalette));
    }
    void release() {
        keys.hold(InputCommand::paintPalette, false);
        paint.updatePaintKey(false);
    }
};

TEST(PaintMenu, TheFirstPressShowsThePaletteAtTheCurrentColour) {
    PaintKey key;
    key.paint.color = {0.9f, 0.9f, 0.0f, 1.0f};
    key.press(false);
    EXPECT_TRUE(key.paint.shown);
    EXPECT_EQ(key.paint.column, 5);
    EXPECT_EQ(key.paint.row, 1);
    EXPECT_FALSE(key.paint.takeChange());

    PaintKey custom;
    custom.paint.column = 2;
    custom.paint.row = 3;
    custom.paint.color = {0.33f, 0.12f, 0.77f, 1.0f};
    custom.press(false);
    EXPECT_EQ(custom.paint.column, 2) << "no entry equals it: the previous cell stays";
    EXPECT_EQ(custom.paint.row, 3);
    EXPECT_FALSE(custom.paint.takeChange());
}

TEST(PaintMenu, PressAndReleaseStepsThroughTheColumnsAndTheMaterialColumn) {
    PaintKey key;
    key.paint.color = palette(15);
    key.press(false); // shows it at column 7, row 1
    ASSERT_EQ(key.paint.column, 7);
    key.press(true);
    EXPECT_EQ(key.paint.column, 7) << "moves on release";
    key.release();
    EXPECT_EQ(key.paint.column, 8);
    EXPECT_EQ(PaintMenu::toBytes(key.paint.color), PaintMenu::toBytes(palette(15))) << "the colour stays";
    EXPECT_FALSE(key.paint.takeChange());
    key.press(false);
    EXPECT_EQ(key.paint.column, 0);
    EXPECT_EQ(PaintMenu::toBytes(key.paint.color), PaintMenu::toBytes(palette(8))) << "that row's entry";
    EXPECT_TRUE(key.paint.takeChange());
}

TEST(PaintMenu, TheWheelChangesMaterialWhileTheKeyIsHeldAndRowsWhileShown) {
    PaintKey key;
    EXPECT_FALSE(key.paint.scroll(1)) << "hidden and the key up: the wheel passes on";
    key.press(true);
    EXPECT_TRUE(key.paint.scroll(1));
    EXPECT_EQ(key.paint.material, 10) << "one step up from 0 wraps to Rainbow";
    EXPECT_TRUE(key.paint.takeChange());
    key.press(true); // held while shown, then the wheel
    EXPECT_TRUE(key.paint.scroll(-2));
    EXPECT_EQ(key.paint.material, 1);
    key.release();
    EXPECT_EQ(key.paint.column, 0) << "a press that scrolled moves no column";

    key.paint.row = 0;
    EXPECT_TRUE(key.paint.scroll(1));
    EXPECT_EQ(key.paint.row, 4) << "a step up goes to the previous row";
    EXPECT_EQ(PaintMenu::toBytes(key.paint.color), PaintMenu::toBytes(palette(32)));
    EXPECT_TRUE(key.paint.scroll(0));
}

TEST(PaintMenu, APickedBricksPaintIsTaken) {
    PaintMenu paint(nullptr);
    paint.pickFromBrick(glm::u8vec4(230, 0, 0, 255), 12);
    EXPECT_EQ(paint.material, 0) << "no such material";
    EXPECT_TRUE(paint.shown);
    EXPECT_EQ(paint.row, 1);
    EXPECT_EQ(paint.column, 0);
    EXPECT_TRUE(paint.takeChange());
    paint.pickFromBrick(glm::u8vec4(230, 0, 0, 255), 0);
    EXPECT_FALSE(paint.takeChange()) << "the same paint is no change";
}

struct PaintOverlay : ::testing::Test {
    PaintOverlay() {
        ui.clock = driver.clock();
        ui.addWindow(paint);
        driver.drawFrame = [this] {
            ImVec2 size = ImGui::GetIO().DisplaySize;
            ui.render(size.x, size.y, false);
        };
    }
    int framesOf(ImU32 colour) const {
        int count = 0;
        for (auto const& shape : driver.shapes)
            count += shape.list == "##Background" && shape.colour == colour;
        return count;
    }
    test::InterfaceDriver driver{640, 360};
    ui::UserInterface ui{false};
    test::HeldKeys keys;
    std::shared_ptr<PaintMenu> paint = std::make_shared<PaintMenu>(keys.input);
};

TEST_F(PaintOverlay, TheHintTheSizeAndTheFade) {
    driver.frame();
    EXPECT_EQ(paint->hintText(), "Hold E + scroll material, Right Shift custom");
    glm::vec2 size = paint->paletteSize();
    EXPECT_EQ(size, glm::vec2(344, 157));

    paint->color = {0.33f, 0.12f, 0.77f, 1.0f};
    paint->updatePaintKey(true);
    driver.frame();
    ASSERT_NE(driver.findText(paint->hintText()), nullptr);
    EXPECT_EQ(framesOf(IM_COL32(255, 190, 0, 255)), 1 + 1) << "the chosen cell, and the countdown bar";
    // White: entry 0's swatch and the current material's frame; no cell equals the colour.
    EXPECT_EQ(framesOf(IM_COL32(255, 255, 255, 255)), 2);
    paint->color = palette(13);
    driver.frame();
    EXPECT_EQ(framesOf(IM_COL32(255, 255, 255, 255)), 3) << "a cell equal to the colour but not chosen";

    driver.frame();
    driver.frame(1984 - 48);
    EXPECT_TRUE(paint->shown);
    driver.frame(16);
    EXPECT_FALSE(paint->shown) << "2000 ms after the last activity, drawn in 4 frames since";

    // The palette sits behind the windows: an open window over it stays readable and clickable.
    paint->updatePaintKey(true);
    paint->updatePaintKey(false);
    driver.frame();
    ASSERT_NE(driver.findText(paint->hintText()), nullptr);
    EXPECT_EQ(driver.findText(paint->hintText())->list, "##Background");
    for (auto const& shape : driver.shapes)
        EXPECT_NE(shape.list, "##Foreground") << "nothing of the palette is drawn over the windows";
}

// A slow machine's player sees the palette for 4 frames whatever they last: at a frame a second,
// 2 s would be two frames, hardly time to see it and turn the wheel.
TEST_F(PaintOverlay, AtAFrameASecondThePaletteStaysFor4Frames) {
    driver.frame();
    paint->updatePaintKey(true);
    paint->updatePaintKey(false);
    std::vector<bool> drawn;
    for (int frame = 0; frame < 6; frame++) {
        driver.frame(1000);
        drawn.push_back(driver.findText(paint->hintText()) != nullptr);
    }
    EXPECT_EQ(drawn, (std::vector<bool>{true, true, true, true, false, false}));
    EXPECT_FALSE(paint->shown);
}

// Where the brick hot bar would run under the palette, the palette stands above it, every slot
// in sight; on a display wide enough for both it keeps its corner.
TEST_F(PaintOverlay, ThePaletteStandsAboveTheBrickHotBar) {
    auto bar = std::make_shared<BrickHotbar>();
    ui.addWindow(bar);
    paint->brickBar = bar;
    bar->pressSlot(0);
    struct Case {
        float width, height;
        bool raised;
    } const cases[] = {{1024, 720, true}, {1280, 720, true}, {1920, 1080, false}};
    for (Case const& c : cases) {
        SCOPED_TRACE(std::to_string(int(c.width)) + "x" + std::to_string(int(c.height)));
        driver.setSize(c.width, c.height);
        paint->updatePaintKey(true);
        paint->updatePaintKey(false);
        driver.frame();
        driver.frame(400); // the bar slides up in 150 ms
        driver.frame();
        ImU32 const panelColour = IM_COL32(20, 20, 25, 210), barColour = IM_COL32(20, 20, 25, 190);
        test::InterfaceDriver::Shape const *panel = nullptr, *barShape = nullptr;
        for (auto const& shape : driver.shapes) {
            if (shape.colour == panelColour && !panel)
                panel = &shape;
            if (shape.colour == barColour && !barShape)
                barShape = &shape;
        }
        ASSERT_NE(panel, nullptr);
        ASSERT_NE(barShape, nullptr);
        if (c.raised)
            EXPECT_LE(panel->max.y, barShape->min.y) << "the palette runs over the bar's slots";
        else
            EXPECT_NEAR(panel->max.y, c.height - 10.0f, 0.6f) << "the palette left its corner";
    }
}

// On a display too small for the picker beside the palette, the picker stays on the display.
TEST_F(PaintOverlay, TheCustomColorPickerStaysOnASmallDisplay) {
    struct Display {
        float width, height;
    };
    for (Display display : {Display{640, 360}, Display{420, 300}, Display{300, 240}}) {
        SCOPED_TRACE(std::to_string(int(display.width)) + "x" + std::to_string(int(display.height)));
        driver.setSize(display.width, display.height);
        paint->isOpen = true;
        driver.frames(3);
        // What was drawn, not where the window was put afterwards.
        std::vector<test::InterfaceDriver::Shape> const drawn = driver.shapesIn("Custom Color");
        ASSERT_FALSE(drawn.empty());
        ImVec2 low(FLT_MAX, FLT_MAX), high(-FLT_MAX, -FLT_MAX);
        for (auto const& shape : drawn) {
            low = ImVec2(std::min(low.x, shape.min.x), std::min(low.y, shape.min.y));
            high = ImVec2(std::max(high.x, shape.max.x), std::max(high.y, shape.max.y));
        }
        // The border's fringe may reach a pixel past the window.
        EXPECT_GE(low.x, -2.0f);
        EXPECT_GE(low.y, -2.0f);
        EXPECT_LE(high.x, display.width + 2);
        if (high.y - low.y < display.height) {
            EXPECT_LE(high.y, display.height + 2);
        }
    }
}

} // namespace
} // namespace qvl::tools
