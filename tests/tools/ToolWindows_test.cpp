// The item hot bar, the player list, the print menu and the wrench dialog in real Dear ImGui
// frames without a display, worked through Dear ImGui's own input.
#include <SDL2/SDL_events.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include <gtest/gtest.h>
#include <imgui.h>

#include "support/InterfaceDriver.h"
#include "support/LogCapture.h"
#include "tools/ItemHotbar.h"
#include "tools/PlayerListWindow.h"
#include "tools/PrintMenu.h"
#include "tools/WrenchDialog.h"
#include "ui/ChatWindow.h"
#include "ui/UserInterface.h"

namespace qvl::tools {
namespace {

class ToolWindows : public ::testing::Test {
protected:
    ToolWindows() {
        ui.clock = driver.clock();
        ui.addWindow(hotbar);
        ui.addWindow(players);
        ui.addWindow(print);
        ui.addWindow(wrench);
        driver.drawFrame = [this] {
            ImVec2 size = ImGui::GetIO().DisplaySize;
            ui.render(size.x, size.y, false);
        };
    }
    // The filled rectangles drawn in a colour, in drawing order.
    // Empty `list`: in any draw list (a table's rows draw into its own child window).
    std::vector<test::InterfaceDriver::Shape> shapesOf(ImU32 colour, std::string const& list = "##Background") const {
        std::vector<test::InterfaceDriver::Shape> found;
        for (auto const& shape : list.empty() ? driver.shapes : driver.shapesIn(list))
            if (shape.colour == colour)
                found.push_back(shape);
        return found;
    }
    void typeCharacter(char const* text) {
        SDL_Event event{};
        event.type = SDL_TEXTINPUT;
        std::strncpy(event.text.text, text, sizeof event.text.text - 1);
        print->handleInput(event, nullptr);
    }

    test::LogCapture quiet;
    test::InterfaceDriver driver{1920, 1080};
    ui::UserInterface ui{false};
    std::shared_ptr<ItemHotbar> hotbar = std::make_shared<ItemHotbar>();
    std::shared_ptr<PlayerListWindow> players = std::make_shared<PlayerListWindow>();
    std::shared_ptr<PrintMenu> print = std::make_shared<PrintMenu>(nullptr, nullptr);
    std::shared_ptr<WrenchDialog> wrench = std::make_shared<WrenchDialog>();
};

TEST_F(ToolWindows, ItemHotBarScrollsOnlyWhileShown) {
    struct Case {
        int from, steps, to;
    } const cases[] = {{0, 1, 4}, {4, -1, 0}, {2, 7, 0}, {3, 0, 3}};
    for (Case const& c : cases) {
        hotbar->isOpen = true;
        hotbar->selected = c.from;
        hotbar->takeChange();
        EXPECT_TRUE(hotbar->scroll(c.steps)) << c.from << " by " << c.steps;
        EXPECT_EQ(hotbar->selected, c.to) << c.from << " by " << c.steps;
        EXPECT_EQ(hotbar->takeChange(), c.steps != 0);
    }
    hotbar->isOpen = false;
    EXPECT_FALSE(hotbar->scroll(1)) << "hidden: the wheel goes on to the brick hot bar";
    EXPECT_EQ(hotbar->selected, 3);
    EXPECT_FALSE(hotbar->takeChange());

    hotbar->setSlot(2, true, "Sword", nullptr, false);
    for (int outside : {5, -1})
        hotbar->setSlot(outside, true, "Gun", nullptr, false);
    EXPECT_EQ(hotbar->names, (std::array<std::string, 5>{"", "", "Sword", "", ""}));
    EXPECT_FALSE(hotbar->takeChange()) << "filling a slot is no change of selection";
}

TEST_F(ToolWindows, ItemHotBarSlidesInAndBack) {
    ImU32 const slotColour = IM_COL32(60, 60, 70, 200);
    ImU32 const barColour = IM_COL32(20, 20, 25, 190);
    hotbar->setSlot(0, true, "Sword", nullptr, false);
    hotbar->toggle();
    driver.frames(12, 16.0f); // past the 150 ms slide
    auto bar = shapesOf(barColour);
    ASSERT_FALSE(bar.empty());
    EXPECT_NEAR(bar[0].min.x, 1790, 0.6f);
    EXPECT_NEAR(bar[0].min.y, 261, 0.6f);
    auto slots = shapesOf(slotColour);
    ASSERT_EQ(slots.size(), 5u);
    EXPECT_NEAR(slots[0].min.x, 1802, 0.6f);
    EXPECT_NEAR(slots[0].min.y, 289.5f, 0.6f);
    EXPECT_NEAR(slots[0].max.x, 1898, 0.6f);
    EXPECT_NEAR(slots[0].max.y, 385.5f, 0.6f);
    EXPECT_TRUE(driver.drawnText("Sword")) << "a filled slot without an icon shows its name";

    // The selected slot's label: "Empty" in grey for an empty slot.
    hotbar->selected = 1;
    driver.frame();
    auto const* empty = driver.findText("Empty");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->colour, IM_COL32(170, 170, 180, 255));

    // Put away and taken out again 50 ms into the slide: it turns back from where it was.
    hotbar->toggle();
    driver.frames(3, 16.0f);
    float before = shapesOf(barColour).at(0).min.x;
    hotbar->toggle();
    driver.frame(1.0f);
    float after = shapesOf(barColour).at(0).min.x;
    EXPECT_GT(before, 1790.5f) << "part of the way out";
    EXPECT_NEAR(after, before, 12.0f) << "no jump back to fully shown or hidden";

    ui.hideOverlays = true;
    driver.frames(12);
    EXPECT_TRUE(shapesOf(barColour).empty()) << "hidden behind the menu demo";
}

// The chat window in the top-right corner reaches down to the slots on small screens: the bar
// then stands left of it, every slot in sight, or, where that would cover the aim mark in the
// middle, left of the mark; on a tall screen it keeps its place at the edge.
TEST_F(ToolWindows, ItemHotBarStaysClearOfTheChatWindow) {
    auto chat = std::make_shared<ui::ChatWindow>();
    ui.addWindow(chat);
    chat->open();
    hotbar->toggle();
    ImU32 const slotColour = IM_COL32(60, 60, 70, 200);
    ImU32 const barColour = IM_COL32(20, 20, 25, 190);
    struct Case {
        float width, height, barLeft;
    } const cases[] = {{1280, 720, 1280 - 420 - 130}, {1024, 768, 512 - 10 - 120}, {1920, 1400, 1790}};
    for (Case const& c : cases) {
        SCOPED_TRACE(std::to_string(int(c.width)) + "x" + std::to_string(int(c.height)));
        driver.setSize(c.width, c.height);
        driver.frames(12, 16.0f);
        ImVec2 at, size;
        ASSERT_TRUE(driver.windowRect(chat->getName(), at, size));
        auto bar = shapesOf(barColour);
        ASSERT_FALSE(bar.empty());
        EXPECT_NEAR(bar[0].min.x, c.barLeft, 0.6f);
        float const middle = c.width / 2;
        EXPECT_TRUE(bar[0].max.x <= middle - 6 || bar[0].min.x >= middle + 6) << "the bar covers the aim mark";
        auto slots = shapesOf(slotColour);
        ASSERT_EQ(slots.size(), 5u);
        for (auto const& slot : slots) {
            bool const apart =
                slot.max.x <= at.x || slot.min.x >= at.x + size.x || slot.max.y <= at.y || slot.min.y >= at.y + size.y;
            EXPECT_TRUE(apart) << "a slot at " << slot.min.x << "," << slot.min.y << " is under the chat";
            EXPECT_GE(slot.min.x, 0);
            EXPECT_LE(slot.max.x, c.width);
        }
    }
}

TEST_F(ToolWindows, PlayerListShowsRowsAsTextAndHighlightsTheOwnRow) {
    players->setPlayers({{1, true, 65535, "Ann", "%s%n", 59}, {2, false, 12, "%s%n", "", 360000}});
    players->ownName = "Ann";
    players->show();
    driver.frames(2);
    // The ping column is as wide as "9999 ms": a ping of 65535 starts with its number.
    EXPECT_TRUE(std::any_of(driver.texts.begin(), driver.texts.end(),
                            [](auto const& text) { return text.text.rfind("65535", 0) == 0; }));
    EXPECT_TRUE(driver.drawnText("59s"));
    EXPECT_TRUE(driver.drawnText("100h 0m"));
    EXPECT_TRUE(driver.drawnText("(admin)"));
    // On the own row's highlight the mark is drawn in the text colour: the disabled grey is
    // unreadable there.
    ASSERT_NE(driver.findText("(admin)"), nullptr);
    EXPECT_EQ(driver.findText("(admin)")->colour, ImGui::GetColorU32(ImGuiCol_Text));
    int formats = 0;
    for (auto const& text : driver.texts)
        formats += text.text == "%s%n";
    EXPECT_EQ(formats, 2) << "a name and a score text drawn as those characters";
    ImVec2 position, size;
    EXPECT_TRUE(driver.windowRect("Players (2)###Player List", position, size));
    // The highlight lies behind the own row's name, and behind no other row.
    ImVec4 highlight = ImGui::GetStyleColorVec4(ImGuiCol_HeaderHovered);
    highlight.w = 0.6f;
    auto const lit = shapesOf(ImGui::GetColorU32(highlight), "");
    ASSERT_FALSE(lit.empty());
    auto behind = [&](char const* name) {
        test::InterfaceDriver::Text const* text = driver.findText(name);
        EXPECT_NE(text, nullptr) << name;
        float const middle = text ? text->position.y + ImGui::GetFontSize() / 2 : -1.0f;
        return std::any_of(lit.begin(), lit.end(),
                           [&](auto const& shape) { return shape.min.y <= middle && middle <= shape.max.y; });
    };
    EXPECT_TRUE(behind("Ann"));
    EXPECT_FALSE(behind("100h 0m")) << "the other player's row";

    // The key toggles; the escape menu's button only opens and centres again.
    players->toggle();
    EXPECT_FALSE(players->isOpen);
    players->show();
    players->show();
    EXPECT_TRUE(players->isOpen);
    EXPECT_TRUE(players->justOpened);
}

// The list is part of the game's screen: while the game holds the mouse to look around, a click
// is the game's and leaves the list open; once the player frees the pointer, its close box
// closes it.
TEST_F(ToolWindows, PlayerListClosesByItsBoxOnceThePointerIsFree) {
    players->show();
    driver.frames(2);
    ui.setMouseCaptured(true);
    driver.frame();
    ASSERT_TRUE(driver.clickCloseBox(players->title()));
    driver.frame();
    EXPECT_TRUE(players->isOpen);
    ui.setMouseCaptured(false);
    driver.frame();
    ASSERT_TRUE(driver.clickCloseBox(players->title()));
    driver.frame();
    EXPECT_FALSE(players->isOpen);
}

TEST_F(ToolWindows, PrintMenuChoosesTypedCharacters) {
    struct Case {
        char const* typed;
        char const* chosen; // empty: nothing
    } const cases[] = {
        {"a", "Letters/a"}, {"A", "Letters/a"}, {"&", "Letters/-and"}, {"~", ""}, {"ab", ""}, {"7", "Digits/7"},
    };
    std::vector<std::string> const names = {"Letters/a", "Letters/A", "Letters/-and", "Digits/7"};
    for (Case const& c : cases) {
        print->openFor(5, "", names);
        typeCharacter(c.typed);
        unsigned id = 0;
        std::string chosen;
        EXPECT_EQ(print->takeSubmission(id, chosen), *c.chosen != 0) << c.typed;
        EXPECT_EQ(chosen, c.chosen) << c.typed;
        EXPECT_EQ(print->isOpen, *c.chosen == 0) << c.typed;
    }
    // Not while a text field elsewhere has the keyboard.
    print->openFor(5, "", names);
    driver.frame();
    ImGui::GetIO().WantTextInput = true;
    typeCharacter("a");
    unsigned none = 0;
    std::string nothing;
    EXPECT_FALSE(print->takeSubmission(none, nothing));
    // Without a loadable icon a print is a "?" button and can still be chosen.
    driver.frames(2);
    auto const* mark = driver.findText("?");
    ASSERT_NE(mark, nullptr);
    driver.clickAt(ImVec2(mark->position.x + 2, mark->position.y + 4));
    unsigned id = 0;
    std::string chosen;
    EXPECT_TRUE(print->takeSubmission(id, chosen));
    EXPECT_EQ(chosen, "Letters/a");
    EXPECT_EQ(id, 5u);
}

TEST_F(ToolWindows, WrenchDialogOfABrick) {
    WrenchSubmission brick;
    brick.brickId = 7;
    brick.attachments.musicSound = "Old song";
    brick.attachments.hasLight = true;
    brick.attachments.brightness = 2000;
    brick.attachments.direction = {0, -1, 0};
    brick.attachments.coneAngle = 0;
    wrench->openFor(brick, "2x4 brick, 3 plates tall", {"Song"}, {}, {}, {}, {});
    EXPECT_EQ(wrench->musicNames, (std::vector<std::string>{"Song", "Old song"})) << "the brick's own music at the end";
    EXPECT_NEAR(wrench->pitchDegrees, -90, 1e-3f) << "straight down, past the slider's -80";
    driver.frames(3);
    ImVec2 position, size;
    ASSERT_TRUE(driver.windowRect("Wrench", position, size));
    EXPECT_TRUE(driver.drawnText("2x4 brick, 3 plates tall"));

    ASSERT_TRUE(driver.click({"Wrench", "Settings", "Invert"}));
    EXPECT_FLOAT_EQ(wrench->settings.attachments.brightness, -500);
    ASSERT_TRUE(driver.click({"Wrench", "Settings", "Invert"}));
    EXPECT_FLOAT_EQ(wrench->settings.attachments.brightness, 500);
    ASSERT_TRUE(driver.click({"Wrench", "Settings", "Spotlight"}));
    EXPECT_FLOAT_EQ(wrench->settings.attachments.coneAngle, 60) << "the last cone angle of a fresh dialog";
    ASSERT_TRUE(driver.click({"Wrench", "Settings", "Spotlight"}));
    EXPECT_FLOAT_EQ(wrench->settings.attachments.coneAngle, 0);

    unsigned brickId = 0, vehicleId = 0, lightId = 0;
    bricks::BrickAttachments preview;
    EXPECT_TRUE(wrench->getLightPreview(brickId, vehicleId, lightId, preview));
    EXPECT_EQ(brickId, 7u);
    ASSERT_TRUE(driver.click({"Wrench", "Settings", "Colliding"}));
    ASSERT_TRUE(driver.click({"Wrench", "Apply"}));
    EXPECT_FALSE(wrench->isOpen);
    EXPECT_FALSE(wrench->getLightPreview(brickId, vehicleId, lightId, preview)) << "closed";
    WrenchSubmission taken;
    ASSERT_TRUE(wrench->takeSubmission(taken));
    EXPECT_FALSE(taken.colliding);
    EXPECT_FALSE(wrench->takeSubmission(taken)) << "taken once";
    EXPECT_FALSE(wrench->takeRemoveRequest(vehicleId)) << "no removal in brick mode";
}

// Picking a loop brings its volume and pitch sliders, in room kept for them: the window keeps its
// size and Apply its place, so the click that picked is never followed by one on Apply.
TEST_F(ToolWindows, WrenchDialogKeepsApplyInPlaceWhenMusicIsPicked) {
    WrenchSubmission brick;
    brick.brickId = 2;
    wrench->openFor(brick, "Brick", {"Song"}, {}, {}, {}, {});
    driver.frames(4);
    ImVec2 before, beforeEnd, after, afterEnd;
    ASSERT_TRUE(driver.itemRect({"Wrench", "Apply"}, before, beforeEnd));
    wrench->settings.attachments.musicSound = "Song";
    driver.frames(4);
    ASSERT_TRUE(driver.drawnText("Volume"));
    ASSERT_TRUE(driver.itemRect({"Wrench", "Apply"}, after, afterEnd));
    EXPECT_FLOAT_EQ(after.y, before.y);
    EXPECT_FLOAT_EQ(after.x, before.x);
}

TEST_F(ToolWindows, WrenchDialogTakesAClampedCutSubmission) {
    WrenchSubmission brick;
    brick.brickId = 3;
    brick.name = std::string(300, 'n');
    brick.attachments.musicVolume = 50;
    brick.attachments.hasLight = true;
    brick.attachments.brightness = 1e9f;
    wrench->openFor(brick, "Brick", {}, {}, {}, {}, {});
    wrench->submitted = true;
    WrenchSubmission taken;
    ASSERT_TRUE(wrench->takeSubmission(taken));
    EXPECT_EQ(taken.name.size(), 255u);
    bricks::BrickAttachments clamped = brick.attachments;
    clamped.clampValues();
    EXPECT_EQ(taken.attachments.musicVolume, clamped.musicVolume);
    EXPECT_EQ(taken.attachments.brightness, clamped.brightness);
    EXPECT_LT(taken.attachments.brightness, 1e9f);
}

TEST_F(ToolWindows, WrenchDialogSpotlightAnglesFollowTheFrame) {
    struct Case {
        char const* what;
        int32_t vehicleId;
        glm::vec3 forward;
        glm::vec3 direction; // for yaw 90, pitch 0
    } const cases[] = {
        {"brick", -1, {0, 0, 1}, {1, 0, 0}},
        {"vehicle driving along x", 4, {1, 0, 0}, {0, 0, -1}},
    };
    for (Case const& c : cases) {
        WrenchSubmission settings;
        settings.brickId = c.vehicleId == -1 ? 1u : WrenchSubmission::noBrick;
        settings.vehicleId = c.vehicleId;
        settings.vehicleForward = c.forward;
        wrench->openFor(settings, "x", {}, {}, {}, {}, {});
        wrench->yawDegrees = 90;
        wrench->pitchDegrees = 0;
        glm::vec3 direction = wrench->directionFromAngles();
        EXPECT_NEAR(direction.x, c.direction.x, 1e-5f) << c.what;
        EXPECT_NEAR(direction.y, c.direction.y, 1e-5f) << c.what;
        EXPECT_NEAR(direction.z, c.direction.z, 1e-5f) << c.what;
    }
}

TEST_F(ToolWindows, WrenchDialogCopiesWhatFitsTheNextBrick) {
    WrenchSubmission first;
    first.brickId = 1;
    first.name = "door";
    first.colliding = false;
    first.attachments.musicSound = "Song";
    first.attachments.hasLight = true;
    first.attachments.emitterType = "Smoke";
    wrench->copyOn = true;
    wrench->openFor(first, "a", {}, {}, {}, {}, {});
    driver.frame();
    WrenchSubmission second;
    second.brickId = 2;
    wrench->openFor(second, "b", {}, {}, {}, {}, {}); // wrenched while the first is open
    driver.frame();
    EXPECT_TRUE(wrench->hasStash);
    EXPECT_EQ(wrench->settings.brickId, 2u);
    EXPECT_EQ(wrench->settings.name, "door");
    EXPECT_FALSE(wrench->settings.colliding);
    EXPECT_EQ(wrench->settings.attachments.musicSound, "Song");
    EXPECT_TRUE(wrench->settings.attachments.hasLight);
    EXPECT_EQ(wrench->settings.attachments.emitterType, "Smoke");

    // From a vehicle a brick takes only the music and, on a steering brick, the horn.
    WrenchSubmission vehicle;
    vehicle.vehicleId = 9;
    vehicle.attachments.musicSound = "Radio";
    vehicle.attachments.hasHorn = true;
    vehicle.attachments.hornSound = "Honk";
    vehicle.attachments.hasLight = true;
    wrench->close();
    driver.frame();
    wrench->hasStash = false; // as "Copy" turned off and on again
    wrench->openFor(vehicle, "car", {}, {}, {}, {}, {});
    driver.frame();
    wrench->close();
    driver.frame(); // closed with Copy on: the vehicle's settings are the stash
    for (uint8_t kind : {0, 2}) {
        WrenchSubmission target;
        target.brickId = 3;
        target.brickKind = kind;
        wrench->openFor(target, "t", {}, {}, {}, {}, {});
        wrench->close();
        wrench->wasOpen = false; // closed unseen: the stash stays the vehicle's
        EXPECT_TRUE(wrench->stashFromVehicle);
        EXPECT_EQ(wrench->settings.attachments.musicSound, "Radio") << int(kind);
        EXPECT_FALSE(wrench->settings.attachments.hasLight) << int(kind);
        EXPECT_EQ(wrench->settings.attachments.hornSound, kind == 2 ? "Honk" : "") << int(kind);
    }
}

TEST_F(ToolWindows, WrenchDialogSavesAndRemovesAVehicle) {
    WrenchSubmission vehicle;
    vehicle.vehicleId = 12;
    wrench->openFor(vehicle, "Jeep", {}, {}, {}, {}, {});
    driver.frames(3);
    struct Case {
        char const* name;
        bool usable;
    } const cases[] = {{"   ", false}, {"a..b", false}, {"car", true}};
    for (Case const& c : cases) {
        wrench->saveName = c.name;
        driver.frame();
        // The grey explanation beside the button (the region's edge may cut its end).
        bool explained = std::any_of(driver.texts.begin(), driver.texts.end(), [](auto const& text) {
            return text.text.rfind("Names", 0) == 0 && text.colour == ImGui::GetColorU32(ImGuiCol_TextDisabled);
        });
        EXPECT_EQ(explained, !c.usable) << c.name;
        // The button drawn disabled: its label at the style's disabled alpha, the "File name"
        // label beside it at full.
        test::InterfaceDriver::Text const* label = driver.findText("Save to my computer");
        test::InterfaceDriver::Text const* field = driver.findText("File name");
        ASSERT_TRUE(label && field) << c.name;
        auto alpha = [](ImU32 colour) { return (colour >> IM_COL32_A_SHIFT) & 0xFF; };
        if (c.usable)
            EXPECT_EQ(alpha(label->colour), alpha(field->colour)) << c.name;
        else
            EXPECT_LT(alpha(label->colour), alpha(field->colour)) << c.name;
        driver.click({"Wrench", "Settings", "Save to my computer"});
        unsigned id = 0;
        std::string path;
        EXPECT_EQ(wrench->takeSaveRequest(id, path), c.usable) << c.name;
        if (c.usable) {
            EXPECT_EQ(path, "Saves/Vehicles/car.qvl");
            EXPECT_EQ(id, 12u);
        }
    }
    unsigned id = 0;
    ASSERT_TRUE(driver.click({"Wrench", "Remove vehicle"}));
    driver.frames(2);
    ASSERT_TRUE(driver.click({"Remove vehicle?", "Keep it"}));
    EXPECT_FALSE(wrench->takeRemoveRequest(id));
    EXPECT_TRUE(wrench->isOpen);
    ASSERT_TRUE(driver.click({"Wrench", "Remove vehicle"}));
    driver.frames(2);
    ASSERT_TRUE(driver.click({"Remove vehicle?", "Remove"}));
    EXPECT_TRUE(wrench->takeRemoveRequest(id));
    EXPECT_EQ(id, 12u);
    EXPECT_FALSE(wrench->takeRemoveRequest(id));
    EXPECT_FALSE(wrench->isOpen);
}

} // namespace
} // namespace qvl::tools
