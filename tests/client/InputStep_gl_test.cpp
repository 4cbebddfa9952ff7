// The input step driven by SDL events in the client's own process: the Escape ladder, the mouse
// wheel and motion, dropped files, re-applying saved settings, what runs before the game has
// begun, and closing the window. Needs a display: run under xvfb-run with LIBGL_ALWAYS_SOFTWARE=1.
#include "InputStepFixture.h"
#include "core/ExecutableArguments.h"
#include "core/ProtocolIds.h"
#include "core/SettingManager.h"
#include "render/PrintVideos.h"
#include "support/Messages.h"
#include "support/TestSupport.h"
#include "tools/AppearanceEditor.h"
#include "tools/BrickHotbar.h"
#include "tools/BrickSelector.h"
#include "tools/ItemHotbar.h"
#include "tools/PaintMenu.h"
#include "tools/PlayerListWindow.h"
#include "ui/ChatWindow.h"
#include "ui/EscapeMenu.h"
#include "ui/SettingsMenu.h"
#include "ui/UserInterface.h"

namespace qvl::client::test {
namespace {

using ui::InputCommand;

void escape(InputStep&) {
    SDL_Event event{};
    event.type = SDL_KEYDOWN;
    event.key.keysym.scancode = SDL_SCANCODE_ESCAPE;
    event.key.keysym.sym = SDLK_ESCAPE;
    ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError();
}

TEST_F(InputStep, EscapeTakesOneStepBackEachTime) {
    auto& ui = *data().userInterface;
    auto& escapeMenu = *data().escapeMenu;
    auto& chat = *data().chatWindow;

    // Typing in chat: the first Escape only ends the typing.
    chat.startTyping();
    escape(*this);
    frame();
    EXPECT_FALSE(chat.typing);
    EXPECT_FALSE(escapeMenu.isOpen);
    EXPECT_TRUE(data().renderContext->mouseLocked);
    escape(*this);
    frame();
    EXPECT_TRUE(escapeMenu.isOpen) << "no window was open";
    EXPECT_FALSE(data().renderContext->mouseLocked);

    // With the selection box on and a window open, the window goes first, then the box; closing
    // the last window in game locks the mouse.
    data().selectionBox.state = 1;
    escape(*this);
    frame();
    EXPECT_FALSE(escapeMenu.isOpen);
    EXPECT_EQ(data().selectionBox.state, 1);
    EXPECT_TRUE(data().renderContext->mouseLocked);
    escape(*this);
    frame();
    EXPECT_EQ(data().selectionBox.state, 0);
    EXPECT_EQ(ui.getOpenWindowCount(), 0);

    data().vehicleGhost.active = true;
    escape(*this);
    frame();
    EXPECT_FALSE(data().vehicleGhost.active);
    EXPECT_FALSE(escapeMenu.isOpen);

    // At the menu a closed window leaves the mouse free.
    game.arguments().connectionStage = ConnectionStage::menu;
    lockMouse(false);
    data().settingsMenu->open();
    escape(*this);
    frame();
    EXPECT_FALSE(data().settingsMenu->isOpen);
    EXPECT_FALSE(data().renderContext->mouseLocked);
}

// In game the mouse points while a window is open and looks again once the last one has closed,
// however it closed (a close box or a choice, not only Escape) and whatever toggle came between.
TEST_F(InputStep, TheMouseLooksOnceTheLastWindowHasClosed) {
    auto& selector = *data().brickSelector;
    auto& settingsMenu = *data().settingsMenu;
    bool const& locked = data().renderContext->mouseLocked;

    press(InputCommand::openBrickSelector);
    frame();
    ASSERT_TRUE(selector.isOpen);
    EXPECT_FALSE(locked);
    selector.close(); // a brick was chosen
    frame();
    EXPECT_TRUE(locked) << "the selector closed without Escape";

    press(InputCommand::openSettings);
    frame();
    ASSERT_TRUE(settingsMenu.isOpen);
    EXPECT_FALSE(locked);
    press(InputCommand::toggleMouseLock);
    frame();
    EXPECT_FALSE(locked) << "a window is open: the mouse points";
    press(InputCommand::openBrickSelector);
    frame();
    settingsMenu.close(); // its close box; the selector is still open
    frame();
    EXPECT_FALSE(locked);
    selector.close();
    frame();
    EXPECT_TRUE(locked);

    // Freed by the toggle with no window open, it stays free.
    press(InputCommand::toggleMouseLock);
    frame();
    frame();
    EXPECT_FALSE(locked);
}

TEST_F(InputStep, TheWheelGoesToThePaintThenTheItemsThenTheBricks) {
    struct Case {
        bool paintOut, itemsOpen, building;
        int paintRow, itemSlot, brickSlot; // after one flipped step down, which counts as up
    };
    Case const cases[] = {
        {true, true, true, 4, 0, 0},  // a step up goes to the previous row
        {false, true, true, 0, 4, 0}, // a step up goes to the slot above, wrapping
        {false, false, true, 0, 0, 1},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(testing::Message() << c.paintOut << c.itemsOpen << c.building);
        auto& paint = *data().paintMenu;
        auto& items = *data().itemHotbar;
        auto& bricks = *data().brickHotbar;
        paint.shown = c.paintOut;
        paint.row = 0;
        items.isOpen = c.itemsOpen;
        items.selected = 0;
        bricks.selected = c.building ? 0 : -1;
        bricks.active = c.building;
        SDL_Event event{};
        event.type = SDL_MOUSEWHEEL;
        event.wheel.y = -1;
        event.wheel.direction = SDL_MOUSEWHEEL_FLIPPED;
        push(event);
        game.client().handleInput(16, game.arguments(), game.settings());
        EXPECT_EQ(paint.row, c.paintRow);
        EXPECT_EQ(items.selected, c.itemSlot);
        EXPECT_EQ(bricks.selected, c.brickSlot);
        // The input step takes the paint can out of its own accord; put it back for the next case.
        paint.shown = false;
        own().paintWasOut = false;
    }
}

TEST_F(InputStep, DroppedFilesReachOnlyAnOpenAppearanceEditor) {
    auto& editor = *data().appearanceEditor;
    for (bool open : {false, true}) {
        editor.isOpen = open;
        SDL_Event event{};
        event.type = SDL_DROPFILE;
        event.drop.file = SDL_strdup(open ? "/tmp/face.png" : "/tmp/ignored.png");
        push(event);
        frame();
    }
    EXPECT_EQ(editor.pendingDrop, "/tmp/face.png");
}

TEST_F(InputStep, MouseMotionTurnsTheCameraOnlyWhileLocked) {
    for (bool locked : {false, true}) {
        SCOPED_TRACE(locked);
        lockMouse(locked);
        camera().setDirection(glm::vec3(0, 0, 1));
        glm::vec3 before = camera().getDirection();
        SDL_Event event{};
        event.type = SDL_MOUSEMOTION;
        event.motion.xrel = 40;
        event.motion.yrel = 10;
        push(event);
        frame();
        EXPECT_EQ(camera().getDirection() != before, locked);
    }
}

class ReapplySettings : public InputStep {
protected:
    void save() {
        data().settingsMenu->settingsSaved = true;
        frame();
    }
    std::pair<int, int> windowSize() {
        int width = 0, height = 0;
        SDL_GetWindowSize(data().renderContext->window, &width, &height);
        return {width, height};
    }
};

TEST_F(ReapplySettings, TheWindowIsResizedOnlyForANewResolutionOutsideFullScreen) {
    auto& settings = *game.settings();
    // The window was sized by hand since: an unchanged start resolution leaves it so.
    auto start = windowSize();
    data().screenSize = {start.first, start.second};
    settings.addInt("graphics/startresolutionx", start.first, true, "", 1, 10000);
    settings.addInt("graphics/startresolutiony", start.second, true, "", 1, 10000);
    settings.addBool("graphics/startfullscreen", false, true, "");
    SDL_SetWindowSize(data().renderContext->window, start.first - 20, start.second - 10);
    auto byHand = windowSize();
    ASSERT_NE(byHand, start);
    save();
    EXPECT_EQ(windowSize(), byHand);
    SDL_SetWindowSize(data().renderContext->window, start.first, start.second);
    settings.addBool("graphics/startfullscreen", true, true, "");

    settings.addInt("graphics/startresolutionx", 500, true, "", 1, 10000);
    save();
    EXPECT_EQ(data().screenSize[0], 500) << "stored";
    EXPECT_EQ(windowSize(), start) << "full screen: not resized";

    settings.addBool("graphics/startfullscreen", false, true, "");
    settings.addInt("graphics/startresolutiony", 300, true, "", 1, 10000);
    save();
    EXPECT_EQ(windowSize(), std::make_pair(500, 300));
}

TEST_F(ReapplySettings, AFailedSwapIntervalIsLoggedAndTheRestStillApplies) {
    auto& settings = *game.settings();
    settings.addBool("graphics/usevsync", true, true, "");
    settings.addInt("graphics/maxvideoprints", -3, true, "", -100, 100);
    settings.addBool("graphics/itemicons3d", true, true, "");
    data().itemIconRenderer.reset();
    // Software GLX on Xvfb may take a swap interval of 1; then SDL is made to refuse it.
    auto realSwap = graphics::RenderContext::windowCalls.setSwapInterval;
    if (SDL_GL_SetSwapInterval(1) == 0)
        graphics::RenderContext::windowCalls.setSwapInterval = [](int) { return SDL_SetError("no swap control here"); };
    log.clear();
    save();
    graphics::RenderContext::windowCalls.setSwapInterval = realSwap;
    bool logged = false;
    for (std::string const& line : log.errors())
        logged = logged || (line.rfind("SDL_GL_SetSwapInterval failed SDL_GetError: ", 0) == 0 &&
                            line.size() > std::string("SDL_GL_SetSwapInterval failed SDL_GetError: ").size());
    EXPECT_TRUE(logged) << log.dump();
    EXPECT_EQ(data().printVideos.maxPlaying, 0) << "a negative limit acts as none";
    EXPECT_TRUE(data().itemIcons3d);
    EXPECT_NE(data().itemIconRenderer, nullptr) << "turning 3D icons on makes the renderer";

    settings.addBool("graphics/itemicons3d", false, true, "");
    settings.addInt("graphics/maxvideoprints", 6, true, "", -100, 100);
    settings.addBool("graphics/usevsync", false, true, "");
    save();
    EXPECT_EQ(data().itemIconRenderer, nullptr);
    EXPECT_EQ(data().printVideos.maxPlaying, 6);
}

// The crawl key (left Shift) also switches the ghost brick's resize mode: while a brick from the
// hot bar is out, holding it through whole frames does not make the player crawl.
TEST_F(InputStep, TheCrawlKeyDoesNotCrawlWhileTheGhostBrickIsOut) {
    makeOwnBody();
    simulation::PlayerController& controller = *world().playerControllers.front();
    ASSERT_EQ(input().getKeyBind(InputCommand::crawl), input().getKeyBind(InputCommand::toggleBrickResize));
    tools::HotbarBrick brick;
    brick.filled = true;
    data().brickHotbar->slots[0] = brick;
    camera().setPosition(glm::vec3(0.5f, 10.0f, 0.5f));
    camera().setDirection(glm::vec3(0, -1, 0)); // the ground, where the ghost comes
    press(InputCommand::hotbarSlot1);
    hold(InputCommand::crawl, true);
    game.runFrames(2, 16.0f);
    ASSERT_TRUE(data().ghostBrick.shown);
    EXPECT_FALSE(controller.crawl);

    press(InputCommand::putBricksAway);
    game.runFrames(2, 16.0f);
    ASSERT_FALSE(data().ghostBrick.shown);
    EXPECT_TRUE(controller.crawl) << "with the brick away the key crawls";
}

// A movement key pressed between two frames goes out with the next frame, before that frame is
// drawn: its controllers read the keys as its events left them (SDL's keyboard state changes only
// when the events are taken), and its requests leave as it makes them rather than at the next
// frame's network step. On a client drawing a frame a second each of those was a second more
// before a held key reached the server.
TEST_F(InputStep, AMovementKeyGoesOutInTheFrameThatTakesIt) {
    makeOwnBody();
    game.runFrames(1, 16.0f);
    settle();
    caught.clear();
    static std::array<uint8_t, SDL_NUM_SCANCODES> pressed{};
    pressed.fill(0);
    own().keyboardState = [](int* count) -> uint8_t const* {
        keys() = pressed;
        *count = SDL_NUM_SCANCODES;
        return keys().data();
    };
    pressed[static_cast<size_t>(input().getKeyBind(InputCommand::walkForward))] = 1;
    game.runFrames(1, 16.0f);
    // Only this side is serviced now: what the frame did not send stays queued in the client.
    auto forward = [&] {
        for (Caught const& packet : caught)
            if (packet.bytes.size() >= 6 && packet.bytes[0] == wireId(RequestId::movementInputs) &&
                (packet.bytes[5] & 2))
                return true;
        return false;
    };
    for (int pass = 0; pass < 2000 && !forward(); pass++) {
        drain();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(forward()) << caught.size() << " packets";
}

TEST_F(InputStep, BeforeTheGameBeginsOnlyCameraAndKeyCommandsRun) {
    makeOwnBody();
    world().canUseFreeCamera = true;
    for (ConnectionStage stage : {ConnectionStage::connecting, ConnectionStage::loading}) {
        SCOPED_TRACE(static_cast<int>(stage));
        game.arguments().connectionStage = stage;
        bool person = camera().firstPerson;
        data().playerListWindow->isOpen = false;
        press(InputCommand::switchPerson);
        press(InputCommand::reload);
        press(InputCommand::playerList);
        press(InputCommand::dropCameraAtPlayer);
        frame();
        EXPECT_NE(camera().firstPerson, person);
        EXPECT_EQ(texts(take(1)), std::vector<std::string>{qvl::test::message(RequestId::keyCommand, bytes({1}))});
        EXPECT_FALSE(data().playerListWindow->isOpen);
        EXPECT_FALSE(own().freeCameraOn);
    }
    game.arguments().connectionStage = ConnectionStage::inGame;
    press(InputCommand::playerList);
    frame();
    EXPECT_TRUE(data().playerListWindow->isOpen);

    // At the menu nothing in game runs.
    game.arguments().connectionStage = ConnectionStage::menu;
    bool person = camera().firstPerson;
    press(InputCommand::switchPerson);
    press(InputCommand::reload);
    frame();
    EXPECT_EQ(camera().firstPerson, person);
    EXPECT_TRUE(take().empty());
}

// The chat key and a command key in one batch of events (a fast typist, a slow frame): the
// command key is the box's first letter, not a command that fires once the box closes.
TEST_F(InputStep, KeysAfterTheChatKeyInTheSameFrameAreTextNotCommands) {
    auto& chat = *data().chatWindow;
    key(bound(InputCommand::chat));
    press(InputCommand::reload);
    key(bound(InputCommand::chat), false);
    frame();
    EXPECT_TRUE(chat.typing);
    chat.stopTyping(true);
    frame();
    frame();
    EXPECT_TRUE(take().empty()) << "the letter typed into the box ran as a command";

    // With the box closed the same key is the command again.
    press(InputCommand::reload);
    frame();
    EXPECT_EQ(texts(take(1)), std::vector<std::string>{qvl::test::message(RequestId::keyCommand, bytes({1}))});
}

// Closing the window while connected, with the start resolution in full screen or not.
class ClosingTheWindow : public InputStep {
protected:
    void closeWith(bool fullScreen) {
        game.settings()->addBool("graphics/startfullscreen", fullScreen, true, "");
        data().stateFile->addInt("window/width", 1, true, "", 1, 10000);
        ASSERT_TRUE(data().stateFile->exportToFile("Config/state.txt"));
        // The window itself: the frame takes the size drawn at from the window's drawable.
        data().renderContext->resizeWindow(321, 123);
        ASSERT_TRUE(qvl::test::waitUntil(
            [&] {
                SDL_PumpEvents();
                int w = 0, h = 0;
                SDL_GL_GetDrawableSize(data().renderContext->window, &w, &h);
                return w == 321 && h == 123;
            },
            std::chrono::seconds(10)));
        SDL_Event quit{};
        quit.type = SDL_QUIT;
        push(quit);
        frame();
        settle();
        EXPECT_FALSE(game.arguments().running);
        EXPECT_EQ(client(), nullptr);
        EXPECT_TRUE(disconnected) << "the server saw the player go";
        EXPECT_EQ(game.arguments().connectionStage, ConnectionStage::menu);
        SettingManager state((game.folder() / "Config/state.txt").string());
        EXPECT_EQ(state.getInt("window/width"), fullScreen ? 1 : 321);
    }
};

TEST_F(ClosingTheWindow, LeavesTheServerAndKeepsTheWindowSize) { closeWith(false); }
TEST_F(ClosingTheWindow, InFullScreenLeavesTheSizeAlone) { closeWith(true); }

} // namespace
} // namespace qvl::client::test
