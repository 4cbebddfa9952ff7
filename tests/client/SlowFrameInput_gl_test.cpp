// The client as a slow machine runs it, a second a frame, worked by a real pointer and keyboard:
// xdotool on the test's own X display, between frames that the test runs, so that what a player's
// hand does within one frame or across two reaches the client exactly so. What acted is read from
// the screen's pixels. Needs a display: run under xvfb-run with LIBGL_ALWAYS_SOFTWARE=1.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <SDL2/SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "client/LoopClient.h"
#include "graphics/RenderContext.h"
#include "support/InProcessClient.h"
#include "support/InterfaceDriver.h"
#include "support/LogCapture.h"
#include "support/PrivateDisplay.h"
#include "tools/BrickHotbar.h"
#include "tools/ItemHotbar.h"
#include "tools/PaintMenu.h"
#include "ui/InputMap.h"
#include "ui/UserInterface.h"
#include "ui/Window.h"

namespace qvl::client {
namespace {

using namespace std::chrono_literals;

// A frame of a second, as software OpenGL draws the game at its default preset.
constexpr float secondFrameMs = 1000.0f;
constexpr char const* settingsTitle = "Preferences and Settings";

// How the hand moves to a place and clicks there, counted in the slow frames' events.
enum class Hand {
    withinOneFrame,    // moved, pressed and let go between two frames
    pressInMovesFrame, // moved and pressed between two frames, let go a frame later
    frameAfterMove,    // moved, then a frame later pressed and let go
};

char const* handName(Hand hand) {
    switch (hand) {
    case Hand::withinOneFrame:
        return "moved and clicked within one frame";
    case Hand::pressInMovesFrame:
        return "moved and pressed within one frame, let go in the next";
    case Hand::frameAfterMove:
        return "clicked a frame after the move";
    }
    return "";
}

class SlowFrameInput : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(screen.ready());
        ASSERT_TRUE(game.started()) << log.dump();
        driver.emplace(game);
        driver->frames(3);
        SDL_Window* window = game.programData().renderContext->window;
        SDL_RaiseWindow(window);
        SDL_GetWindowPosition(window, &left, &top);
    }
    void TearDown() override { driver.reset(); }

    // xdotool on the test's display; the mouse location asked at the end is a round trip, after
    // which the server has made the events of the commands before it.
    bool xdotool(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), "xdotool");
        arguments.push_back("getmouselocation");
        test::ProcessResult result =
            test::runProcess("/usr/bin/env", arguments, game.folder(), {{"DISPLAY", screen.display()}});
        EXPECT_EQ(result.exitStatus, 0) << result.output;
        return result.exitStatus == 0;
    }
    std::string rootX(float x) const { return std::to_string(left + static_cast<int>(x)); }
    std::string rootY(float y) const { return std::to_string(top + static_cast<int>(y)); }

    // A frame of a second, given that time and taking it.
    void slowFrame() {
        auto const start = std::chrono::steady_clock::now();
        driver->frame(secondFrameMs);
        std::this_thread::sleep_until(start + std::chrono::milliseconds(static_cast<int>(secondFrameMs)));
    }
    void slowFrames(int count) {
        for (int frame = 0; frame < count; frame++)
            slowFrame();
    }

    // The pointer moved to a place and left there for two frames.
    void restAt(float x, float y) {
        xdotool({"mousemove", "--sync", rootX(x), rootY(y)});
        slowFrames(2);
    }

    void clickAt(float x, float y, Hand hand) {
        std::vector<std::string> move{"mousemove", "--sync", rootX(x), rootY(y)};
        switch (hand) {
        case Hand::withinOneFrame:
            move.insert(move.end(), {"click", "1"});
            xdotool(move);
            break;
        case Hand::pressInMovesFrame:
            move.insert(move.end(), {"mousedown", "1"});
            xdotool(move);
            slowFrame();
            xdotool({"mouseup", "1"});
            break;
        case Hand::frameAfterMove:
            xdotool(move);
            slowFrame();
            xdotool({"click", "1"});
            break;
        }
        // The frames that take the click: its passes, the one that draws what it did.
        slowFrames(3);
    }

    std::optional<test::Screenshot> shot() {
        std::string problem;
        std::optional<test::Screenshot> picture = screen.screenshot(problem);
        EXPECT_TRUE(picture) << problem;
        return picture;
    }
    // The share of the pixels in the box, in the window's coordinates, that differ from `before`.
    double changed(test::Screenshot const& before, test::Screenshot const& after, ImVec2 min, ImVec2 max) const {
        int differing = 0, all = 0;
        for (int y = top + static_cast<int>(min.y); y < top + static_cast<int>(max.y); y++)
            for (int x = left + static_cast<int>(min.x); x < left + static_cast<int>(max.x); x++, all++)
                differing += !test::near(before.at(x, y), after.at(x, y), 12);
        return all ? static_cast<double>(differing) / all : 0.0;
    }

    test::InterfaceDriver::Text const* startingWith(std::string const& start) const {
        for (auto const& text : driver->texts)
            if (text.text.rfind(start, 0) == 0)
                return &text;
        return nullptr;
    }
    test::InterfaceDriver::Text const* containing(std::string const& part) const {
        for (auto const& text : driver->texts)
            if (text.text.find(part) != std::string::npos)
                return &text;
        return nullptr;
    }
    bool windowOpen(char const* name) {
        auto window = game.programData().userInterface->getWindowByName(name);
        return window && window->isOpen;
    }
    void keep(test::Screenshot const& picture, std::string const& name) {
        picture.writePng(game.folder() / (name + ".png"));
    }

    // The size the settings window shows its graphics tab whole at.
    test::PrivateDisplay screen{1024, 720};
    test::LogCapture log;
    test::InProcessClient game{test::ClientProfile::low,
                               {{"graphics/startresolutionx", 1024}, {"graphics/startresolutiony", 720}}};
    std::optional<test::InterfaceDriver> driver;
    int left = 0, top = 0;
};

// A click a slow machine's player makes right after moving the pointer acts, however the move,
// the press and the release fall into the frames: on a button (the main menu's "Settings"), on a
// tab (from the "graphics" tab onto "logger"), on a list (the "Graphics Quality" list opens) and
// on a close box (the settings window's). Each shows on the screen.
TEST_F(SlowFrameInput, AClickRightAfterThePointerMovedActs) {
    for (Hand hand : {Hand::withinOneFrame, Hand::pressInMovesFrame, Hand::frameAfterMove}) {
        SCOPED_TRACE(handName(hand));
        ASSERT_TRUE(windowOpen("Main Menu"));
        ASSERT_FALSE(windowOpen("Settings Menu"));
        // From resting on the menu's title.
        auto const* title = driver->findText("Start Game");
        ASSERT_NE(title, nullptr);
        ImVec2 const rest(title->position.x + 2, title->position.y - 40);
        restAt(rest.x, rest.y);
        std::optional<test::Screenshot> menu = shot();
        ASSERT_TRUE(menu);

        // The button: the settings window covers the middle of the screen.
        auto const* settings = driver->findText("Settings");
        ASSERT_NE(settings, nullptr);
        clickAt(settings->position.x + 10, settings->position.y + 5, hand);
        std::optional<test::Screenshot> opened = shot();
        ASSERT_TRUE(opened);
        EXPECT_TRUE(windowOpen("Settings Menu"));
        ImVec2 position, size;
        ASSERT_TRUE(driver->windowRect(settingsTitle, position, size)) << "the button did not act";
        ImVec2 const body(position.x + size.x / 2, position.y + size.y / 2);
        EXPECT_GT(changed(*menu, *opened, ImVec2(body.x - 40, body.y - 20), ImVec2(body.x + 40, body.y + 20)), 0.3)
            << "the settings window is not on the screen";

        // The list: its entries drop down below it.
        // A list's run of text starts at its value and ends with its label.
        auto const* quality = containing("Graphics Quality");
        auto const* resolution = containing("Resolution");
        ASSERT_NE(quality, nullptr);
        ASSERT_NE(resolution, nullptr);
        ImVec2 const listAt(quality->position.x + 60, quality->position.y + 5);
        ImVec2 const resolutionList(resolution->position.x, resolution->position.y + 2);
        // From resting on the window's empty bottom.
        ImVec2 const empty(body.x, position.y + size.y - 20);
        restAt(empty.x, empty.y);
        clickAt(listAt.x, listAt.y, hand);
        std::optional<test::Screenshot> listed = shot();
        ASSERT_TRUE(listed);
        EXPECT_GT(changed(*opened, *listed, ImVec2(listAt.x - 40, listAt.y + 14), ImVec2(listAt.x, listAt.y + 44)), 0.1)
            << "the list did not open";
        keep(*listed, "list");
        // A click beside the list closes it.
        xdotool({"mousemove", "--sync", rootX(empty.x), rootY(empty.y), "click", "1"});
        slowFrames(4);

        // The tab: "logger" has no resolution list where "graphics" has one.
        std::optional<test::Screenshot> graphics = shot();
        ASSERT_TRUE(graphics);
        auto const* logger = startingWith("log");
        auto const* graphicsTab = startingWith("gra");
        ASSERT_NE(logger, nullptr);
        ASSERT_NE(graphicsTab, nullptr);
        // From the tab beside it, just clicked: a tab takes a press only where the pointer's last
        // frame found it, not another tab.
        ImVec2 const graphicsAt(graphicsTab->position.x + 4, graphicsTab->position.y + 4);
        ImVec2 const loggerAt(logger->position.x + 4, logger->position.y + 4);
        clickAt(graphicsAt.x, graphicsAt.y, Hand::frameAfterMove);
        clickAt(loggerAt.x, loggerAt.y, hand);
        std::optional<test::Screenshot> tabbed = shot();
        ASSERT_TRUE(tabbed);
        EXPECT_GT(changed(*graphics, *tabbed, resolutionList, ImVec2(resolutionList.x + 100, resolutionList.y + 10)),
                  0.2)
            << "the logger tab did not open";
        keep(*tabbed, "tab");
        // Back to "graphics" for the next hand.
        clickAt(graphicsAt.x, graphicsAt.y, Hand::frameAfterMove);

        // The close box, at the right end of the title bar.
        ImGuiWindow const* shown = ImGui::FindWindowByName(settingsTitle);
        ASSERT_TRUE(shown && shown->Active);
        ImRect const bar = shown->TitleBarRect();
        ImVec2 const padding = ImGui::GetStyle().FramePadding;
        float const font = ImGui::GetFontSize();
        clickAt(bar.Max.x - padding.x - font / 2, bar.Min.y + padding.y + font / 2, hand);
        std::optional<test::Screenshot> closed = shot();
        ASSERT_TRUE(closed);
        EXPECT_FALSE(windowOpen("Settings Menu")) << "the close box did not act";
        EXPECT_LT(changed(*menu, *closed, ImVec2(body.x - 40, body.y - 20), ImVec2(body.x + 40, body.y + 20)), 0.05)
            << "the settings window is still on the screen";
        if (windowOpen("Settings Menu")) {
            game.programData().userInterface->getWindowByName("Settings Menu")->close();
            slowFrames(2);
        }
    }
}

// At a frame a second the paint key and then the wheel within one frame's events take the paint
// can out and step it to the next colour row, as in two frames: the brick hot bar keeps its slot.
// The palette then stays up for frames enough to be seen.
TEST(SlowFramePaint, ThePaintKeyAndThenTheWheelInOneFramePickAColour) {
    test::PrivateDisplay screen;
    ASSERT_TRUE(screen.ready());
    test::LogCapture log;
    test::InProcessClient game;
    ASSERT_TRUE(game.started()) << log.dump();
    test::writeFile(game.folder() / "serverstart.lua", "newDynamicType('box', 'Assets/cube/cube.txt', 1, 1, 1)\n");
    game.client().hosting().hostSinglePlayer(game.arguments(), game.settings());
    ASSERT_TRUE(game.runFramesUntil([&] { return game.arguments().connectionStage == ConnectionStage::inGame; }))
        << log.dump();
    ClientProgramData& data = game.programData();
    tools::PaintMenu& paint = *data.paintMenu;
    tools::BrickHotbar& bricks = *data.brickHotbar;
    test::InterfaceDriver driver(game);
    driver.frames(3);
    ASSERT_TRUE(data.renderContext->mouseLocked);
    paint.color = tools::PaintMenu::palette[0];
    // Building with the first slot of the brick hot bar, where the wheel would step on.
    data.itemHotbar->isOpen = false;
    bricks.selected = 0;
    bricks.active = true;
    int const slotBefore = bricks.selected;

    auto slowFrame = [&] {
        auto const start = std::chrono::steady_clock::now();
        driver.frame(secondFrameMs);
        std::this_thread::sleep_until(start + std::chrono::milliseconds(static_cast<int>(secondFrameMs)));
    };
    std::string const key =
        SDL_GetScancodeName(static_cast<SDL_Scancode>(data.inputMap->getKeyBind(ui::InputCommand::paintPalette)));
    // The wheel turned down one step: X's button 5.
    test::ProcessResult typed =
        test::runProcess("/usr/bin/env", {"xdotool", "key", key, "click", "5", "getmouselocation"}, game.folder(),
                         {{"DISPLAY", screen.display()}});
    ASSERT_EQ(typed.exitStatus, 0) << typed.output;
    slowFrame();
    EXPECT_TRUE(paint.shown);
    EXPECT_EQ(paint.row, 1);
    EXPECT_EQ(paint.getColor(), tools::PaintMenu::toBytes(tools::PaintMenu::palette[8]));
    EXPECT_EQ(bricks.selected, slotBefore) << "the wheel went to the brick hot bar";
    int frames = 1;
    while (paint.shown && frames < 10) {
        slowFrame();
        frames += paint.shown;
    }
    EXPECT_GE(frames, tools::PaintMenu::fadeFrames);
}

} // namespace
} // namespace qvl::client
