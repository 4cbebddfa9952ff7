// The main menu and the escape menu in real Dear ImGui frames without a display, worked
// through Dear ImGui's own mouse input.
#include <algorithm>
#include <cmath>
#include <fstream>
#include <set>

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "support/InterfaceDriver.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"
#include "ui/EscapeMenu.h"
#include "ui/InputMap.h"
#include "ui/MainMenu.h"
#include "ui/UserInterface.h"

namespace qvl::ui {
namespace {

// Both menus are registered and neither is open, so a test shows just the one it opens. The menus
// are kept as shared pointers as well, because the tests set their public fields directly and read
// results back between frames.
struct Menus : ::testing::Test {
    Menus() {
        menu->tips = {"First tip", "Second tip"};
        // The interface takes its time from the driver, so it moves with the frames a test runs
        // and not with the wall clock.
        ui.clock = driver.clock();
        ui.addWindow(escape);
        ui.addWindow(menu);
        // The size is read anew in each frame, so a driver.setSize in the middle of a test reaches
        // the menus with the next frame.
        driver.drawFrame = [this] {
            ImVec2 size = ImGui::GetIO().DisplaySize;
            ui.render(size.x, size.y, false);
        };
    }
    // A helper that returns a value can't use ASSERT_TRUE, which needs a void function. A missing
    // button is therefore recorded as a failure and the test goes on.
    float buttonWidth(char const* label) {
        ImVec2 min, max;
        EXPECT_TRUE(driver.itemRect({"Main Menu", label}, min, max)) << label;
        return max.x - min.x;
    }
    // Gives -1 when the tip window or its child isn't there, which no real height can equal.
    float tipBoxHeight() {
        ImGuiWindow* tip = ImGui::FindWindowByName("Main Menu Tip");
        if (!tip)
            return -1;
        char name[256];
        // Dear ImGui names a child window after its parent, its label and the label's hash seeded
        // with the parent's ID. The parent has to be found first, and the format must match that
        // naming exactly.
        ImFormatString(name, sizeof name, "Main Menu Tip/Tip_%08X", ImHashStr("Tip", 0, tip->ID));
        ImGuiWindow* child = ImGui::FindWindowByName(name);
        return child ? child->Size.y : -1;
    }
    bool drawn(std::string const& text) const { return driver.findText(text) != nullptr; }

    // Declared first, so it is already capturing when the MainMenu below is built with a tips file
    // that doesn't exist, and it outlives both menus.
    test::LogCapture quiet;
    test::InterfaceDriver driver{640, 360};
    UserInterface ui{false};
    std::shared_ptr<EscapeMenu> escape = std::make_shared<EscapeMenu>();
    // With no file to read, the two tips set in the constructor are the whole list.
    std::shared_ptr<MainMenu> menu = std::make_shared<MainMenu>("no such tips file");
};

// The width is the largest of three: 10 font sizes (130 at 13 px), a fifth of the screen's width,
// and the title's width. At 640 wide the fifth is 128, so the font wins; at 1920 it is 384 and the
// screen wins.
TEST_F(Menus, ButtonColumnIsSizedByTheFontAndTheScreen) {
    menu->open();
    driver.frame();
    for (char const* label : {"Log In", "Join Game", "Exit"})
        EXPECT_NEAR(buttonWidth(label), 130, 0.01f) << "10 font sizes beat 0.2 of 640 and the title's 112";
    ImVec2 min, max;
    ASSERT_TRUE(driver.itemRect({"Main Menu", "Settings"}, min, max));
    // 28.6 is 2.2 times the 13 px font.
    EXPECT_NEAR(max.y - min.y, 28.6f, 0.01f);
    driver.setSize(1920, 1080);
    // itemRect reads what was last drawn, so the new size needs a frame before the width is
    // measured.
    driver.frame();
    EXPECT_NEAR(buttonWidth("Join Game"), 384, 0.01f);
}

// takeHoverNote answers true once for each newly hovered button and sets the pitch from the
// button's place in the column as shown. A welcome name removes "Log In", which makes "Join Game"
// the first button.
TEST_F(Menus, HoverNotesRiseDownTheColumnOncePerButton) {
    menu->open();
    menu->welcomeName = "Ann";
    driver.frame();
    float pitch = 0;
    EXPECT_FALSE(menu->takeHoverNote(pitch));
    ASSERT_TRUE(driver.hover({"Main Menu", "Join Game"}));
    ASSERT_TRUE(menu->takeHoverNote(pitch));
    EXPECT_FLOAT_EQ(pitch, 1.0f);
    ASSERT_TRUE(driver.hover({"Main Menu", "Start Game"}));
    ASSERT_TRUE(menu->takeHoverNote(pitch));
    // The second button sounds two semitones above the first: 2^(2/12) = 1.122462.
    EXPECT_NEAR(pitch, 1.1224620f, 1e-6);
    ASSERT_TRUE(driver.hover({"Main Menu", "Start Game"}));
    EXPECT_FALSE(menu->takeHoverNote(pitch)) << "the same button again gives no note";
    EXPECT_EQ(driver.findText("Log In"), nullptr) << "logged in: no \"Log In\"";
    ASSERT_TRUE(drawn("Log Out"));

    // Logged out, "Log In" is first and takes the first note.
    menu->welcomeName.clear();
    // The pointer leaves the column first, so the next hover counts as a new one.
    driver.moveMouse(ImVec2(600, 10));
    ASSERT_TRUE(driver.hover({"Main Menu", "Log In"}));
    ASSERT_TRUE(menu->takeHoverNote(pitch));
    EXPECT_FLOAT_EQ(pitch, 1.0f);
    ASSERT_TRUE(driver.click({"Main Menu", "Log In"}));
    // Reading the press clears it, so a client that asks every frame acts on a click once.
    EXPECT_EQ(menu->getLastButtonPress(), 1);
    EXPECT_EQ(menu->getLastButtonPress(), 0);
}

// disconnectReason works as a mailbox: the client writes a code, and the menu sets it back to 0
// once it is dealt with. Code 1002 is cleared without a box; the others stay until OK is clicked.
TEST_F(Menus, DisconnectPopupAndLoadProgress) {
    menu->open();
    menu->disconnectReason = 1002; // another window explains a refused join
    driver.frame();
    EXPECT_EQ(menu->disconnectReason, 0);
    ImGuiWindow* popup = ImGui::FindWindowByName("Disconnected");
    // The popup window may not exist, or may exist without being drawn in this frame; either one
    // counts as not shown.
    EXPECT_TRUE(!popup || !popup->Active);

    // The game is over when the box shows: its one button takes note of it.
    menu->disconnectReason = 1003;
    driver.frames(3);
    EXPECT_TRUE(drawn("You were kicked by someone using an add-on."));
    // Showing the box leaves the reason in place, so the client can still read it until the player
    // answers.
    EXPECT_EQ(menu->disconnectReason, 1003);
    ASSERT_TRUE(driver.click({"Disconnected", "OK"}));
    EXPECT_EQ(menu->disconnectReason, 0);
    driver.frames(2);
    EXPECT_FALSE(drawn("You were kicked by someone using an add-on."));

    // A code without a text of its own leaves little in the box: its title still shows whole.
    menu->disconnectReason = 1006;
    driver.frames(3);
    EXPECT_TRUE(driver.drawnText("Disconnected"));
    ASSERT_TRUE(driver.click({"Disconnected", "OK"}));
    driver.frames(2);

    // -1 stands for no loading. The total comes first in passLoadProgress, so 10 and 4 give 4 / 10
    // = 0.4, and a total of 0 is never divided by.
    EXPECT_EQ(menu->getLoadProgress(), -1.0f);
    menu->passLoadProgress(0, 0);
    EXPECT_EQ(menu->getLoadProgress(), -1.0f) << "a total of 0 is no join loading";
    menu->passLoadProgress(10, 4);
    EXPECT_FLOAT_EQ(menu->getLoadProgress(), 0.4f);
}

// A command name in brackets becomes the key bound to it. The name must match exactly, case
// included; an unknown name, empty brackets or a bracket that is never closed stays in the text as
// written.
TEST_F(Menus, FillInKeysShowsThePlayersKeys) {
    menu->menuInputMap = std::make_shared<InputMap>();
    struct Case {
        char const* text;
        char const* expected;
    } const cases[] = {
        {"[Jump][Jump]", "SpaceSpace"},
        {"Press [Chat] to talk", "Press T to talk"},
        {"[", "["},
        {"a [ b", "a [ b"},
        {"[]", "[]"},
        {"[Nope]", "[Nope]"},
        {"[chat]", "[chat]"},
        {"[Open Settings] and ] and [", "O and ] and ["},
    };
    for (Case const& c : cases)
        EXPECT_EQ(menu->fillInKeys(c.text), c.expected) << c.text;
    // Without an input map there is nothing to look the names up in, so the text comes back
    // unchanged.
    menu->menuInputMap.reset();
    EXPECT_EQ(menu->fillInKeys("[Chat]"), "[Chat]") << "without key bindings";
}

TEST_F(Menus, TipBoxCyclesKeepsItsHeightAndReportsItsTick) {
    driver.setSize(1280, 720); // room for the box under the column
    menu->open();
    menu->showTipBox = true;
    driver.frames(2);
    // The first tip is picked at random, so the checks after it are relative to this index.
    int first = menu->getCurrentTip();
    ASSERT_TRUE(first == 0 || first == 1);
    // With first = 0 the expected tips are 1, 0, 1; with first = 1 they are 0, 1, 0.
    for (int expected : {1 - first, first, 1 - first}) {
        ASSERT_TRUE(driver.click({"Main Menu Tip", "Tip", "Next Tip"}));
        EXPECT_EQ(menu->getCurrentTip(), expected) << "two tips alternate";
    }
    // The current index may be 1 when the list shrinks to a single tip, so Next Tip has to bring
    // it back into range. The second click covers moving on when there is no other tip to go to.
    menu->tips = {"Only tip"};
    ASSERT_TRUE(driver.click({"Main Menu Tip", "Tip", "Next Tip"}));
    ASSERT_TRUE(driver.click({"Main Menu Tip", "Tip", "Next Tip"}));
    EXPECT_EQ(menu->getCurrentTip(), 0);

    ASSERT_TRUE(driver.click({"Main Menu Tip", "Tip", "Show tips"}));
    EXPECT_EQ(menu->getLastButtonPress(), 11);
    EXPECT_EQ(menu->getLastButtonPress(), 0);
    EXPECT_TRUE(menu->showTipsTicked) << "the client sets the tick";

    // Tips of 1, 1, 2, 3 and 5 lines: whichever shows, the box holds 5 (index floor(4n/5)).
    menu->tips = {"x"};
    driver.frames(3);
    // The height with one line is the base. The later checks add whole text lines to it, so they
    // don't depend on the box's padding or buttons.
    float oneLine = tipBoxHeight();
    ASSERT_GT(oneLine, 0);
    menu->tips = {"a", "b", "c\nc", "d\nd\nd", "e\ne\ne\ne\ne"};
    std::set<int> seen;
    // The order of the tips isn't assumed: the loop clicks until all five have been seen. The
    // limit of 40 ends it if one never comes, and the count after the loop then fails.
    for (int click = 0; click < 40 && seen.size() < 5; click++) {
        ASSERT_TRUE(driver.click({"Main Menu Tip", "Tip", "Next Tip"}));
        driver.frames(2);
        seen.insert(menu->getCurrentTip());
        // For five tips the index is floor(4 * 5 / 5) = 4, the longest one with 5 lines, which is
        // 4 lines more than the base.
        EXPECT_NEAR(tipBoxHeight(), oneLine + 4 * ImGui::GetTextLineHeight(), 0.01f) << menu->getCurrentTip();
    }
    EXPECT_EQ(seen.size(), 5u);
    // With ten tips of 1 to 10 lines the index is 8: 9
    // lines, and the longest tip still shows whole.
    menu->tips.clear();
    // The tip at index i has i + 1 lines, so index 9 is the one with ten.
    for (int lines = 1; lines <= 10; lines++) {
        std::string tip = "t";
        for (int line = 1; line < lines; line++)
            tip += "\nt";
        menu->tips.push_back(tip);
    }
    seen.clear();
    // Four different tips are enough, as at least three of them must be shorter than the longest
    // and so show the common height.
    for (int click = 0; click < 60 && seen.size() < 4; click++) {
        ASSERT_TRUE(driver.click({"Main Menu Tip", "Tip", "Next Tip"}));
        driver.frames(2);
        int tip = menu->getCurrentTip();
        seen.insert(tip);
        // Nine lines are 8 more than the base. Tip 9 has ten lines, so the box grows to 9 more
        // while it shows.
        EXPECT_NEAR(tipBoxHeight(), oneLine + (tip == 9 ? 9 : 8) * ImGui::GetTextLineHeight(), 0.01f) << tip;
    }
    EXPECT_EQ(seen.size(), 4u);

    // Closing the menu forgets the tip, so reopening shows a new random one.
    menu->close();
    driver.frame();
    // -1 means that no tip is chosen.
    EXPECT_EQ(menu->getCurrentTip(), -1);
}

// On a screen too short for the box under the column it stands beside the column, clear of every
// button, and still whole on the screen; with room it stands under the column.
TEST_F(Menus, TipBoxNeverCoversTheButtons) {
    menu->tips = {"A tip of a few words that wraps over three or four lines of the box"};
    menu->open();
    menu->showTipBox = true;
    for (auto [width, height] : {std::pair{640, 360}, std::pair{1280, 720}}) {
        driver.setSize(static_cast<float>(width), static_cast<float>(height));
        // Several frames let the box settle at the new screen size before its place is read.
        driver.frames(3);
        ImGuiWindow* tip = ImGui::FindWindowByName("Main Menu Tip");
        ASSERT_TRUE(tip && tip->Active);
        ImRect box = tip->Rect();
        EXPECT_GE(box.Min.y, 0) << width;
        EXPECT_LE(box.Max.y, static_cast<float>(height)) << width;
        // The first and last buttons and two between them stand for the column.
        for (char const* label : {"Log In", "Settings", "Appearance", "Exit"}) {
            ImVec2 min, max;
            ASSERT_TRUE(driver.itemRect({"Main Menu", label}, min, max)) << label;
            // Overlaps compares the whole rectangles, so touching a button from either side of the
            // column would be caught.
            EXPECT_FALSE(box.Overlaps(ImRect(min, max))) << label << " at " << width << "x" << height;
        }
        ImVec2 min, max;
        ASSERT_TRUE(driver.itemRect({"Main Menu", "Exit"}, min, max));
        if (height == 720)
            EXPECT_GT(box.Min.y, max.y) << "under the column when it fits";
        else
            EXPECT_GT(box.Min.x, max.x) << "beside the column on a short screen";
    }
}

TEST(MainMenuTips, MissingFileLogsAndShowsNoTipBox) {
    // The empty folder becomes the current one, so the default path Assets/tips.txt leads nowhere.
    // The log capture must exist before the menu, because the constructor is what reports the
    // missing file.
    test::TempDir dir;
    test::ScopedCurrentPath cwd(dir.path());
    test::LogCapture log;
    auto menu = std::make_shared<MainMenu>();
    std::vector<std::string> const errors = log.errors();
    EXPECT_NE(std::find(errors.begin(), errors.end(), "No tips for the main menu in Assets/tips.txt"), errors.end())
        << log.dump();
    test::InterfaceDriver driver(640, 360);
    UserInterface ui(false);
    ui.addWindow(menu);
    menu->open();
    // The box is asked for, yet an empty list of tips keeps it from being drawn.
    menu->showTipBox = true;
    driver.drawFrame = [&] { ui.render(640, 360, false); };
    driver.frames(2);
    ImGuiWindow* tip = ImGui::FindWindowByName("Main Menu Tip");
    EXPECT_TRUE(!tip || !tip->Active);

    // Blank lines and carriage returns are not tips.
    test::writeFile(dir.path() / "tips.txt", "one\r\n\r\n\ntwo\n");
    // The carriage return is cut from "one", and both the line holding just a carriage return and
    // the empty line are dropped.
    EXPECT_EQ(MainMenu("tips.txt").tips, (std::vector<std::string>{"one", "two"}));
}

// A bracketed name that is no command would be shown to players as written, so each one in the
// shipped file is checked against the names the game gives its commands.
TEST(MainMenuTips, ShippedTipsNameOnlyCommands) {
    std::ifstream file(test::sourceDir() / "game" / "Assets" / "tips.txt");
    ASSERT_TRUE(file.good());
    std::set<std::string> commands;
    // Commands are numbered from 1 to 53 here. A tip that names a later command fails until this
    // bound is raised.
    for (int command = 1; command <= 53; command++)
        commands.insert(GetInputCommandString(static_cast<InputCommand>(command)));
    std::string line;
    int tips = 0;
    while (std::getline(file, line)) {
        tips += !line.empty();
        // The search goes on one character after each opening bracket, so several names in one
        // line are all checked. For "[Chat]" at 0 the closing bracket is at 5 and the name is the
        // 4 characters between them.
        for (size_t open = line.find('['); open != std::string::npos; open = line.find('[', open + 1)) {
            size_t close = line.find(']', open);
            ASSERT_NE(close, std::string::npos) << line;
            EXPECT_EQ(commands.count(line.substr(open + 1, close - open - 1)), 1u) << line;
        }
    }
    EXPECT_GE(tips, 15);
}

// inServer decides which buttons are shown. A click on a button closes the menu and leaves its
// number to be read once, while the close box leaves none.
TEST_F(Menus, EscapeMenuButtons) {
    escape->open();
    driver.frames(2);
    EXPECT_TRUE(drawn("Join Server"));
    EXPECT_FALSE(drawn("Leave Server"));
    EXPECT_FALSE(drawn("Player List (F2)"));

    escape->inServer = true;
    driver.frames(2);
    EXPECT_TRUE(drawn("Leave Server"));
    EXPECT_FALSE(drawn("Join Server"));
    // The two red buttons, and the hovered red.
    int red = 0;
    // Each shape of exactly this fill colour adds one, so the sum is the number of red buttons.
    for (auto const& shape : driver.shapesIn("Escape Menu"))
        red += shape.colour == IM_COL32(153, 31, 31, 255);
    EXPECT_EQ(red, 2);
    ASSERT_TRUE(driver.hover({"Escape Menu", "Exit Quorvale"}));
    red = 0;
    int hovered = 0;
    for (auto const& shape : driver.shapesIn("Escape Menu")) {
        red += shape.colour == IM_COL32(153, 31, 31, 255);
        hovered += shape.colour == IM_COL32(199, 46, 46, 255);
    }
    // Hovering swaps one button's colour for the brighter red, so one of the two keeps the plain
    // red.
    EXPECT_EQ(red, 1);
    EXPECT_EQ(hovered, 1);

    ASSERT_TRUE(driver.click({"Escape Menu", "Forum"}));
    EXPECT_FALSE(escape->isOpen);
    // Button numbers belong to each menu: 11 is the forum here and the tips tick in the main menu.
    EXPECT_EQ(escape->getLastButtonPress(), 11);
    EXPECT_EQ(escape->getLastButtonPress(), 0);

    escape->open();
    driver.frames(2);
    ASSERT_TRUE(driver.clickCloseBox("Escape Menu"));
    EXPECT_FALSE(escape->isOpen);
    EXPECT_EQ(escape->getLastButtonPress(), 0);
}

} // namespace
} // namespace qvl::ui
