// The hot bar: choosing, scrolling and filling slots, its slots in the remembered state (read
// from a state file written by hand in the settings format, and what saving leaves in the
// settings), and the overlay as drawn in real Dear ImGui frames.
#include "tools/BrickHotbar.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/SettingManager.h"
#include "support/InterfaceDriver.h"
#include "support/TestSupport.h"
#include "ui/UserInterface.h"

namespace qvl::tools {
namespace {

// Drives the hot bar directly through its slots, keys and settings, then draws it in frames whose
// time the test controls. Slots are indexed 0 to 9 in code and stored as slot1 to slot10.
// Pressing, scrolling and adding alter the choice or the row, and takeChange reports once whether
// the brick in hand may have changed, so the tests drain it before the step they examine. The
// overlay tests find the drawn shapes by colour and check their positions, including those in the
// middle of a slide.
TEST(BrickHotbar, LoadTakesTheFilledSlotsAndKeepsTheirSizesInRange) {
    test::TempDir folder;
    // Tabs nest the names, so the rows become paths such as hotbar/slot1/width. Slot 1 has a width
    // above its range, a height below it and no length row; slot 2 is marked empty but still has a
    // name, which must not be taken over.
    test::writeFile(folder / "state.txt", "hotbar\n"
                                          "\tslot1\n"
                                          "\t\tfilled\tboolean\ttrue\t\n"
                                          "\t\twidth\tinteger\t999\t\t1\t255\n"
                                          "\t\theight\tinteger\t-4\t\t1\t255\n"
                                          "\t\tname\tstring\tCastle Wall\t\n"
                                          "\t\tspecial\tboolean\ttrue\t\n"
                                          "\tslot2\n"
                                          "\t\tfilled\tboolean\tfalse\t\n"
                                          "\t\tname\tstring\tstale\t\n"
                                          "\tslot10\n"
                                          "\t\tfilled\tboolean\ttrue\t\n"
                                          "\t\tname\tstring\t2x4\t\n");
    auto state = std::make_shared<SettingManager>((folder / "state.txt").string());
    ASSERT_NE(state->getPreference("hotbar/slot10/name"), nullptr) << "the hand-written file did not parse";

    BrickHotbar hotbar;
    hotbar.slots[1] = HotbarBrick{"kept", 2, 2, 2, true, false};
    std::vector<std::string> asked;
    // Stands in for the icon lookup and records the names asked for: one request per filled slot,
    // in slot order, and none for the stale name.
    hotbar.load(state, [&](std::string const& name) {
        asked.push_back(name);
        return nullptr;
    });

    HotbarBrick const& wall = hotbar.slots[0];
    EXPECT_TRUE(wall.filled);
    EXPECT_TRUE(wall.special);
    EXPECT_EQ(wall.name, "Castle Wall");
    EXPECT_EQ(wall.width, 255);
    EXPECT_EQ(wall.height, 1);
    EXPECT_EQ(wall.length, 1) << "a missing size reads as 0 and is kept to 1";
    EXPECT_EQ(hotbar.slots[1].name, "kept") << "a slot stored empty leaves the slot as it is";
    EXPECT_TRUE(hotbar.slots[9].filled);
    EXPECT_FALSE(hotbar.slots[9].special);
    EXPECT_FALSE(hotbar.slots[5].filled);
    EXPECT_EQ(asked, (std::vector<std::string>{"Castle Wall", "2x4"}));
    EXPECT_EQ(hotbar.selected, -1) << "which slot was chosen is not kept";
}

TEST(BrickHotbar, SaveWritesEveryFilledFlagAndTheBricksOfFilledSlots) {
    test::TempDir folder;
    auto state = std::make_shared<SettingManager>((folder / "state.txt").string());
    // A value already stored under one of the paths shows that saving replaces it and does not
    // merely add what is absent.
    state->addInt("hotbar/slot1/width", 9, true, "", 1, 255);
    BrickHotbar hotbar;
    hotbar.slots[0] = HotbarBrick{"2x4", 2, 3, 4, true, false};
    hotbar.slots[3] = HotbarBrick{"Castle Wall", 1, 5, 3, true, true};
    hotbar.selected = 3;
    hotbar.save(state);

    for (int slot = 1; slot <= 10; slot++) {
        std::string path = "hotbar/slot" + std::to_string(slot) + "/";
        SCOPED_TRACE(path);
        ASSERT_NE(state->getPreference(path + "filled"), nullptr);
        bool filled = slot == 1 || slot == 4;
        EXPECT_EQ(state->getBool(path + "filled"), filled);
        if (!filled) {
            EXPECT_EQ(state->getPreference(path + "name"), nullptr) << "an empty slot writes only its flag";
        }
    }
    EXPECT_EQ(state->getInt("hotbar/slot1/width"), 2) << "stored values are overwritten";
    EXPECT_EQ(state->getInt("hotbar/slot1/height"), 3);
    EXPECT_EQ(state->getInt("hotbar/slot1/length"), 4);
    EXPECT_EQ(state->getString("hotbar/slot1/name"), "2x4");
    EXPECT_FALSE(state->getBool("hotbar/slot1/special"));
    EXPECT_EQ(state->getString("hotbar/slot4/name"), "Castle Wall");
    EXPECT_TRUE(state->getBool("hotbar/slot4/special"));
    EXPECT_EQ(state->getPreference("hotbar/selected"), nullptr);
}

HotbarBrick named(std::string const& name) { return HotbarBrick{name, 1, 1, 1, true, false}; }

// Pressing a slot's key chooses it, and pressing the chosen one's key again clears the choice.
// Choosing an empty slot leaves the bar active with nothing to build, and getSelected then returns
// false without touching its argument.
TEST(BrickHotbar, TheChosenSlotsKeyPutsTheBrickAwayAndAnEmptySlotBuildsNothing) {
    BrickHotbar hotbar;
    hotbar.add(named("2x4"));
    hotbar.pressSlot(0);
    EXPECT_TRUE(hotbar.takeChange());
    EXPECT_TRUE(hotbar.isBuilding());
    hotbar.pressSlot(0);
    EXPECT_TRUE(hotbar.takeChange());
    EXPECT_FALSE(hotbar.active);
    EXPECT_EQ(hotbar.selected, -1);
    hotbar.pressSlot(0);
    EXPECT_TRUE(hotbar.isBuilding()) << "pressed again, the slot is chosen again";

    hotbar.pressSlot(5);
    HotbarBrick out = named("untouched");
    EXPECT_TRUE(hotbar.active);
    EXPECT_FALSE(hotbar.isBuilding());
    EXPECT_FALSE(hotbar.getSelected(out));
    EXPECT_EQ(out.name, "untouched");
    hotbar.pressSlot(10);
    EXPECT_EQ(hotbar.selected, 5) << "no such slot";
}

TEST(BrickHotbar, ScrollingWrapsAndNeedsAChosenSlot) {
    struct Case {
        int from, steps, expected;
    };
    // The sum is taken modulo 10 and kept positive: 8 + 23 = 31 gives 1, 3 - 23 = -20 gives 0. 0 -
    // 1 has to give 9, although C++'s remainder of -1 is -1.
    for (Case const& c : std::vector<Case>{{0, -1, 9}, {8, 23, 1}, {3, -23, 0}, {9, 1, 0}}) {
        BrickHotbar hotbar;
        hotbar.pressSlot(c.from);
        // Clears the change left by the key press, so the one seen below comes from scrolling.
        hotbar.takeChange();
        hotbar.scroll(c.steps);
        EXPECT_EQ(hotbar.selected, c.expected) << c.from << " + " << c.steps;
        EXPECT_TRUE(hotbar.takeChange());
    }
    BrickHotbar idle;
    idle.scroll(3);
    EXPECT_EQ(idle.selected, -1);
    EXPECT_FALSE(idle.takeChange());
    idle.putAway();
    EXPECT_FALSE(idle.takeChange()) << "nothing to put away";
}

TEST(BrickHotbar, AnEleventhBrickShiftsTheRowAndTakesTheFirstSlot) {
    BrickHotbar hotbar;
    hotbar.pressSlot(9); // chosen, still empty
    hotbar.takeChange();
    // New bricks take the first free slot from the left, not the chosen one, so these nine fill
    // indices 0 to 8 and index 9 stays empty until the tenth.
    for (int i = 0; i < 9; i++)
        hotbar.add(named(std::to_string(i)));
    EXPECT_FALSE(hotbar.takeChange()) << "the chosen slot was not filled";
    hotbar.add(named("9"));
    EXPECT_TRUE(hotbar.takeChange()) << "the chosen slot was filled";
    // With no slot free the row moves one to the right. The choice stays at index 9, but the brick
    // there goes from "9" to "8", which counts as a change.
    hotbar.add(named("new"));
    EXPECT_TRUE(hotbar.takeChange());
    EXPECT_EQ(hotbar.slots[0].name, "new");
    EXPECT_EQ(hotbar.slots[1].name, "0");
    EXPECT_EQ(hotbar.slots[9].name, "8") << "the brick of slot index 9 was dropped";
    EXPECT_EQ(hotbar.selected, 9) << "adding never changes the choice";
}

struct HotbarOverlay : ::testing::Test {
    HotbarOverlay() {
        // The interface takes its time from the driver, so the milliseconds passed to a frame are
        // what moves the slide.
        ui.clock = driver.clock();
        ui.addWindow(hotbar);
        driver.drawFrame = [this] {
            ImVec2 size = ImGui::GetIO().DisplaySize;
            ui.render(size.x, size.y, false);
        };
    }
    test::InterfaceDriver::Shape const* shape(ImU32 colour, int index = 0) const {
        for (auto const& drawn : driver.shapes)
            if (drawn.list == "##Background" && drawn.colour == colour && index-- == 0)
                return &drawn;
        return nullptr;
    }
    float barTop() const {
        auto const* bar = shape(IM_COL32(20, 20, 25, 190));
        // -1 stands for a bar that was not drawn.
        return bar ? bar->min.y : -1.0f;
    }

    test::InterfaceDriver driver{640, 360};
    ui::UserInterface ui{false};
    std::shared_ptr<BrickHotbar> hotbar = std::make_shared<BrickHotbar>();
};

TEST_F(HotbarOverlay, TheBarItsSlotsAndTheHint) {
    driver.frame();
    EXPECT_EQ(shape(IM_COL32(20, 20, 25, 190)), nullptr) << "hidden while nothing is chosen";
    hotbar->pressSlot(2);
    // Enough frames for the slide to end, so that the positions below are those at rest.
    driver.frames(12);

    auto const* bar = shape(IM_COL32(20, 20, 25, 190));
    ASSERT_NE(bar, nullptr);
    // Ten slots of 64 px, 70 px apart, take 9 * 70 + 64 = 694 px, and 8 px of padding on both
    // sides makes 710. Centred on 640 px that starts at -35, so the bar overhangs both edges of
    // this narrow screen. Its bottom is 10 px above the screen's.
    EXPECT_NEAR(bar->min.x, -35, 0.5f);
    EXPECT_NEAR(bar->min.y, 259, 0.5f);
    EXPECT_NEAR(bar->max.x, 675, 0.5f);
    EXPECT_NEAR(bar->max.y, 350, 0.5f);
    auto const* first = shape(IM_COL32(60, 60, 70, 200));
    ASSERT_NE(first, nullptr);
    EXPECT_NEAR(first->min.x, -27, 0.5f);
    EXPECT_NEAR(first->min.y, 278, 0.5f);
    EXPECT_NEAR(first->max.x - first->min.x, 64, 0.5f);

    // The chosen slot's frame is orange and 3 px thick (it reaches 1 px further out than a
    // 1 px frame); the other nine are grey.
    auto const* chosen = shape(IM_COL32(255, 190, 0, 255));
    ASSERT_NE(chosen, nullptr);
    EXPECT_EQ(shape(IM_COL32(255, 190, 0, 255), 1), nullptr) << "one orange frame";
    auto const* plain = shape(IM_COL32(110, 110, 120, 200));
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(shape(IM_COL32(110, 110, 120, 200), 8)->colour, IM_COL32(110, 110, 120, 200));
    EXPECT_EQ(shape(IM_COL32(110, 110, 120, 200), 9), nullptr);
    // Index 2 starts two steps of 70 px after the first slot; 32 is half a slot.
    EXPECT_NEAR(chosen->centre().x, -27 + 2 * 70 + 32, 0.5f);
    EXPECT_NEAR((chosen->max.x - chosen->min.x) - (plain->max.x - plain->min.x), 2.0f, 0.5f);

    auto const* hint = driver.findText("Empty slot, press B to pick a brick");
    ASSERT_NE(hint, nullptr);
    EXPECT_NEAR(hint->position.y, 262, 0.5f);
    float width = ImGui::CalcTextSize(hint->text.c_str()).x;
    EXPECT_NEAR(hint->position.x + width / 2, 320, 1.0f) << "centred";
    std::string digits;
    for (auto const& text : driver.textsIn("##Background"))
        if (text.colour == IM_COL32(255, 190, 0, 255))
            digits += text.text;
    digits.erase(std::remove(digits.begin(), digits.end(), ' '), digits.end());
    EXPECT_EQ(digits, "234567890") << "(slot 1's digit lies left of a 640 px screen)";

    hotbar->putAway();
    driver.frames(12);
    EXPECT_EQ(shape(IM_COL32(20, 20, 25, 190)), nullptr);
    // The open selector shows the bar even with no slot chosen, and with another hint.
    hotbar->selectorOpen = true;
    driver.frames(12);
    EXPECT_NE(driver.findText("Press 1-0 to build with a slot, B to fill slots"), nullptr);
    ui.hideOverlays = true;
    // A single frame is enough: hiding the overlays does not wait for a slide.
    driver.frame();
    EXPECT_EQ(shape(IM_COL32(20, 20, 25, 190)), nullptr) << "hidden with the overlays";
}

TEST_F(HotbarOverlay, TheSlideEasesOutAndReversesFromWhereItWas) {
    hotbar->pressSlot(0);
    driver.frame(16); // the slide starts
    driver.frame(75);
    // The slide lasts 150 ms and covers 101 px, the bar's 91 plus the 10 below it. Half way, the
    // eased share is 1 - 0.5 * 0.5 = 0.75, so the top is at 360 - 75.75 = 284.25.
    EXPECT_NEAR(barTop(), 284.25f, 0.01f);
    hotbar->putAway();
    // No time passes in this frame, so a jump would come from the reversal itself.
    driver.frame(0);
    EXPECT_NEAR(barTop(), 284.25f, 0.01f) << "reversed from where it was";
    driver.frame(30);
    // 30 ms back takes the progress from 0.5 to 0.3, and 1 - 0.7 * 0.7 = 0.51. The next 60 ms
    // would take it below 0, so the bar is no longer drawn.
    EXPECT_NEAR(barTop(), 360.0f - 101.0f * 0.51f, 0.01f);
    driver.frame(60);
    EXPECT_LT(barTop(), 0) << "slid away";
}

} // namespace
} // namespace qvl::tools
