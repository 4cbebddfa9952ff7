// The client's user interface in the test's own process: its 24 windows and a chat line typed
// through SDL's events. Needs a display: run under xvfb-run with LIBGL_ALWAYS_SOFTWARE=1.
#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <GL/glew.h>
#include <SDL2/SDL.h>
#include <enet/enet.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "client/Client.h"
#include "core/SettingManager.h"
#include "support/Messages.h"
#include "support/PlainHost.h"
#include "support/TestSupport.h"

#include "client/LoopClient.h"
#include "graphics/RenderContext.h"
#include "support/InProcessClient.h"
#include "support/InterfaceDriver.h"
#include "support/LogCapture.h"
#include "support/PrivateDisplay.h"
#include "tools/BrickHotbar.h"
#include "tools/BrickSelector.h"
#include "tools/PaintMenu.h"
#include "tools/PrintMenu.h"
#include "ui/ChatWindow.h"
#include "ui/DebugMenu.h"
#include "ui/EscapeMenu.h"
#include "ui/InputMap.h"
#include "ui/MainMenu.h"
#include "ui/SettingsMenu.h"
#include "ui/UserInterface.h"

namespace qvl::client {
namespace {

TEST(ClientUserInterface, HasItsWindowsInOrderWithOnlyTheMainMenuOpen) {
    test::LogCapture log;
    test::InProcessClient game;
    ASSERT_TRUE(game.started()) << log.dump();
    ui::UserInterface const& userInterface = *game.programData().userInterface;
    std::vector<std::string> names;
    for (auto const& window : userInterface.windows) {
        names.push_back(window->getName());
        EXPECT_EQ(window->owner, &userInterface) << window->getName();
        EXPECT_EQ(window->isOpen, window->getName() == "Main Menu") << window->getName();
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Settings Menu",
                                               "Debug Menu",
                                               "Escape Menu",
                                               "Join Game",
                                               "Environment",
                                               "Start Game",
                                               "Add-ons",
                                               "Forum",
                                               "Chat Window",
                                               "Brick Selector",
                                               "Brick Hot Bar",
                                               "Paint Menu",
                                               "Item Hot Bar",
                                               "Appearance Editor",
                                               "Wrench Dialog",
                                               "Print Menu",
                                               "Saved Vehicles",
                                               "Saved Bricks",
                                               "Player List",
                                               "Custom Content",
                                               "Log In",
                                               "Update",
                                               "Couldn't check your login",
                                               "Server Silence",
                                               "Main Menu"}));
    EXPECT_EQ(game.programData().mainMenu.get(), userInterface.windows.back().get());
    EXPECT_EQ(game.programData().mainMenu->menuInputMap, game.programData().inputMap);
}

void push(SDL_Event event) { ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError(); }

void pushKey(Uint32 type, SDL_Scancode key) {
    SDL_Event event{};
    event.type = type;
    event.key.keysym.scancode = key;
    push(event);
}

void pushText(char const* text) {
    SDL_Event event{};
    event.type = SDL_TEXTINPUT;
    SDL_strlcpy(event.text.text, text, sizeof event.text.text);
    push(event);
}

// The chat key starts typing (its own letter stays out of the line), the key bindings are held
// back while typing, and Enter leaves the line waiting for the frame's chat step; without a
// connection it stays waiting.
TEST(ClientUserInterface, ChatKeyTypesALineThatEnterSends) {
    test::LogCapture log;
    test::InProcessClient game(test::ClientProfile::low, {{"keybinds/24", int(SDL_SCANCODE_H)}});
    ASSERT_TRUE(game.started()) << log.dump();
    ui::ChatWindow& chat = *game.programData().chatWindow;
    ui::InputMap& input = *game.programData().inputMap;
    ASSERT_EQ(input.getKeyBind(ui::InputCommand::chat), SDL_SCANCODE_T);
    chat.open(); // as a joined game does: the chat types only while it shows

    pushKey(SDL_KEYDOWN, SDL_SCANCODE_T);
    pushText("t");
    pushKey(SDL_KEYUP, SDL_SCANCODE_T);
    // The box has the keyboard from the frame after its window took the focus.
    game.runFrames(4, 16.0f);
    EXPECT_TRUE(chat.typing);

    pushKey(SDL_KEYDOWN, SDL_SCANCODE_H);
    pushText("h");
    pushKey(SDL_KEYUP, SDL_SCANCODE_H);
    pushText("i");
    game.runFrames(2, 16.0f);
    EXPECT_FALSE(input.pollCommand(ui::InputCommand::openBrickSelector)) << "a typed letter is no command";

    pushKey(SDL_KEYDOWN, SDL_SCANCODE_RETURN);
    game.runFrames(1, 16.0f);
    pushKey(SDL_KEYUP, SDL_SCANCODE_RETURN);
    game.runFrames(1, 16.0f);
    EXPECT_FALSE(chat.typing);
    EXPECT_TRUE(chat.messageReady);
    EXPECT_EQ(chat.outgoingMessage, "hi");
    game.runFrames(1, 16.0f);
    EXPECT_TRUE(chat.messageReady) << "nothing takes it without a connection";

    // A slow frame: the last letters and Enter going down and up all arrive between two frames.
    chat.messageReady = false;
    pushKey(SDL_KEYDOWN, SDL_SCANCODE_T);
    pushText("t");
    pushKey(SDL_KEYUP, SDL_SCANCODE_T);
    game.runFrames(4, 16.0f);
    ASSERT_TRUE(chat.typing);
    pushText("y");
    pushText("o");
    pushKey(SDL_KEYDOWN, SDL_SCANCODE_RETURN);
    pushKey(SDL_KEYUP, SDL_SCANCODE_RETURN);
    game.runFrames(1, 16.0f);
    EXPECT_FALSE(chat.typing);
    EXPECT_TRUE(chat.messageReady);
    EXPECT_EQ(chat.outgoingMessage, "yo");
    for (std::string const& line : log.errors())
        EXPECT_NE(line.find("SDL_GL_SetSwapInterval failed"), std::string::npos) << line;
}

// A waiting chat line goes to the server once, as request 3 on channel 2, and is taken.
TEST(ClientUserInterface, AWaitingChatLineGoesToTheServerOnce) {
    test::LogCapture log;
    test::InProcessClient game;
    ASSERT_TRUE(game.started()) << log.dump();
    int port = 0;
    ENetHost* host = test::loopbackHost(port);
    ASSERT_NE(host, nullptr);
    std::vector<std::pair<std::string, unsigned>> caught;
    auto drain = [&] {
        ENetEvent event;
        while (enet_host_service(host, &event, 0) > 0) {
            if (event.type != ENET_EVENT_TYPE_RECEIVE)
                continue;
            caught.emplace_back(
                std::string(reinterpret_cast<char const*>(event.packet->data), event.packet->dataLength),
                event.channelID);
            enet_packet_destroy(event.packet);
        }
    };
    auto& own = game.members();
    own.client = std::make_unique<client::Client>("127.0.0.1", port, 10000, drain);
    ASSERT_TRUE(own.client->connected);

    ui::ChatWindow& chat = *game.programData().chatWindow;
    chat.outgoingMessage = "hi";
    chat.messageReady = true;
    for (int frame = 0; frame < 20; frame++) {
        game.runFrames(1, 16.0f);
        enet_host_flush(own.client->host.get());
        drain();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_FALSE(chat.messageReady);
    std::vector<std::pair<std::string, unsigned>> chats;
    for (auto const& packet : caught)
        if (!packet.first.empty() && packet.first[0] == 3)
            chats.push_back(packet);
    ASSERT_EQ(chats.size(), 1u);
    EXPECT_EQ(chats[0].first, qvl::test::message(RequestId::chatMessageSent, "\x02hi"));
    EXPECT_EQ(chats[0].second, 2u);

    game.client().leaveServer(game.arguments());
    enet_host_destroy(host);
}

// The back buffer after a frame (Mesa's software renderer swaps by copying, so it still holds the
// frame), rows from the bottom, RGBA.
std::vector<unsigned char> readBackBuffer(int width, int height) {
    std::vector<unsigned char> pixels(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    return pixels;
}

// Runs `count` frames one by one; the frames after which OpenGL held an error.
int framesWithGlErrors(test::InProcessClient& game, int count) {
    int failed = 0;
    for (int frame = 0; frame < count; frame++) {
        game.runFrames(1, 16.0f);
        bool any = false;
        while (glGetError() != GL_NO_ERROR)
            any = true;
        failed += any;
    }
    return failed;
}

// The real OpenGL 3 back end draws the main menu over the frame: at the menu without the demo the
// unnamed sky leaves the frame black, and the box around the menu's column is not. A hundred
// frames at the menu and a hundred in a hosted game raise no OpenGL error.
TEST(ClientUserInterface, TheBackEndDrawsTheMenuAndFramesRaiseNoGlError) {
    test::LogCapture log;
    test::InProcessClient game(test::ClientProfile::low, {}, {{"network/username", std::string("Ann")}});
    ASSERT_TRUE(game.started()) << log.dump();
    test::writeFile(game.folder() / "serverstart.lua", "newDynamicType('box', 'Assets/cube/cube.txt', 1, 1, 1)\n");
    while (glGetError() != GL_NO_ERROR) {
    }
    EXPECT_EQ(framesWithGlErrors(game, 100), 0) << "at the menu";

    graphics::RenderContext& context = *game.programData().renderContext;
    int width = static_cast<int>(context.width), height = static_cast<int>(context.height);
    std::vector<unsigned char> frame = readBackBuffer(width, height);
    ImGuiWindow* menu = ImGui::FindWindowByName("Main Menu");
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(menu->Active);
    auto isBlack = [&](int x, int y) {
        unsigned char const* pixel = &frame[(static_cast<size_t>(height - 1 - y) * width + x) * 4];
        return pixel[0] < 3 && pixel[1] < 3 && pixel[2] < 3;
    };
    EXPECT_TRUE(isBlack(width - 2, height - 2)) << "the colour behind the menu";
    int inBox = 0, drawn = 0;
    for (int y = static_cast<int>(menu->Pos.y); y < static_cast<int>(menu->Pos.y + menu->Size.y); y++)
        for (int x = static_cast<int>(menu->Pos.x); x < static_cast<int>(menu->Pos.x + menu->Size.x); x++)
            if (x >= 0 && y >= 0 && x < width && y < height) {
                inBox++;
                drawn += !isBlack(x, y);
            }
    ASSERT_GT(inBox, 1000);
    EXPECT_GT(drawn, inBox / 5) << "the menu's buttons over the black, " << drawn << " of " << inBox;

    game.client().hosting().hostSinglePlayer(game.arguments(), game.settings());
    ASSERT_TRUE(game.runFramesUntil([&] { return game.arguments().connectionStage == ConnectionStage::inGame; }))
        << log.dump();
    while (glGetError() != GL_NO_ERROR) {
    }
    EXPECT_EQ(framesWithGlErrors(game, 100), 0) << "in game";
    EXPECT_FALSE(game.programData().mainMenu->isOpen);
    game.client().leaveServer(game.arguments());
    for (std::string const& line : log.errors())
        EXPECT_NE(line.find("SDL_GL_SetSwapInterval failed"), std::string::npos) << line;
}

bool windowOpen(test::InProcessClient& game, char const* name) {
    auto window = game.programData().userInterface->getWindowByName(name);
    return window && window->isOpen;
}

// The client at its main menu with the interface driver.
class AtTheMainMenu : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(screen.ready());
        ASSERT_TRUE(game.started()) << log.dump();
        driver.emplace(game);
        driver->frames(3);
        ASSERT_TRUE(windowOpen(game, "Main Menu"));
    }
    void TearDown() override { driver.reset(); }

    test::PrivateDisplay screen;
    test::LogCapture log;
    test::InProcessClient game;
    std::optional<test::InterfaceDriver> driver;
};

// The interface driver works the client's own windows through SDL, as a player would: the main
// menu's "Settings" button opens the settings menu, Escape closes it again.
TEST_F(AtTheMainMenu, TheDriverClicksTheMainMenu) {
    ASSERT_NE(driver->findText("Start Game"), nullptr);
    ASSERT_FALSE(windowOpen(game, "Settings Menu"));

    ASSERT_TRUE(driver->click({"Main Menu", "Settings"}));
    driver->frame();
    EXPECT_TRUE(windowOpen(game, "Settings Menu"));
    EXPECT_TRUE(windowOpen(game, "Main Menu"));
    driver->key(SDL_SCANCODE_ESCAPE);
    EXPECT_FALSE(windowOpen(game, "Settings Menu"));
    EXPECT_TRUE(windowOpen(game, "Main Menu"));
}

// In a hosted game: Escape opens the escape menu with the in-game column, whose "Open Settings"
// swaps it for the settings menu; a chat line typed with a held movement key, Ctrl+A over a typo
// and Enter reaches the server and comes back into the log while the key stays out of the game
// until the line is sent; "Leave Server" ends the game at the main menu.
TEST(ClientUserInterface, TheDriverWorksTheEscapeMenuAndTheChatInAHostedGame) {
    test::PrivateDisplay screen;
    ASSERT_TRUE(screen.ready());
    test::LogCapture log;
    test::InProcessClient game(test::ClientProfile::low, {}, {{"network/username", std::string("Ann")}});
    ASSERT_TRUE(game.started()) << log.dump();
    test::writeFile(game.folder() / "serverstart.lua", "newDynamicType('box', 'Assets/cube/cube.txt', 1, 1, 1)\n");
    game.client().hosting().hostSinglePlayer(game.arguments(), game.settings());
    ASSERT_TRUE(game.runFramesUntil([&] { return game.arguments().connectionStage == ConnectionStage::inGame; }))
        << log.dump();
    test::InterfaceDriver driver(game);
    driver.frames(3);
    ASSERT_EQ(game.programData().userInterface->getOpenWindowCount(), 0);

    driver.key(SDL_SCANCODE_ESCAPE);
    ASSERT_TRUE(windowOpen(game, "Escape Menu"));
    EXPECT_NE(driver.findText("Leave Server"), nullptr);
    EXPECT_EQ(driver.findText("Join Server"), nullptr);
    ASSERT_TRUE(driver.click({"Escape Menu", "Open Settings (o)"}));
    driver.frame();
    EXPECT_TRUE(windowOpen(game, "Settings Menu"));
    EXPECT_FALSE(windowOpen(game, "Escape Menu"));
    driver.key(SDL_SCANCODE_ESCAPE);
    EXPECT_EQ(game.programData().userInterface->getOpenWindowCount(), 0);

    ui::ChatWindow& chat = *game.programData().chatWindow;
    ui::InputMap& input = *game.programData().inputMap;
    int const forward = input.getKeyBind(ui::InputCommand::walkForward);
    driver.key(input.getKeyBind(ui::InputCommand::chat));
    driver.frames(2);
    ASSERT_TRUE(chat.typing);
    driver.hold(forward, true);
    driver.type("typo");
    EXPECT_FALSE(input.isCommandKeydown(ui::InputCommand::walkForward)) << "held back while typing";
    driver.holdCtrl(true);
    driver.key(SDL_SCANCODE_A);
    driver.holdCtrl(false);
    driver.type("hi there");
    EXPECT_EQ(chat.typedText(), "hi there");
    driver.key(SDL_SCANCODE_RETURN);
    EXPECT_FALSE(chat.typing);
    driver.frame(); // the input step of the frame after the box let go
    EXPECT_TRUE(input.isCommandKeydown(ui::InputCommand::walkForward)) << "the key is still down";
    driver.hold(forward, false);
    auto echoed = [&] {
        return std::find(chat.messages.begin(), chat.messages.end(), "Ann: hi there") != chat.messages.end();
    };
    EXPECT_TRUE(game.runFramesUntil(echoed)) << log.dump();

    driver.key(SDL_SCANCODE_ESCAPE);
    ASSERT_TRUE(windowOpen(game, "Escape Menu"));
    ASSERT_TRUE(driver.click({"Escape Menu", "Leave Server"}));
    EXPECT_TRUE(game.runFramesUntil([&] { return game.arguments().connectionStage == ConnectionStage::menu; }));
    driver.frame();
    EXPECT_TRUE(windowOpen(game, "Main Menu"));
    for (std::string const& line : log.errors())
        EXPECT_NE(line.find("SDL_GL_SetSwapInterval failed"), std::string::npos) << line;
}

// A click quicker than a frame (its press and release in one frame's events) acts like any other:
// on a button, on a tab and on a check box.
TEST_F(AtTheMainMenu, AClickWithinOneFrameActs) {
    ASSERT_TRUE(driver->quickClick({"Main Menu", "Settings"}));
    driver->frame();
    ASSERT_TRUE(windowOpen(game, "Settings Menu"));
    driver->frames(2);
    auto startingWith = [&](std::string const& start) -> test::InterfaceDriver::Text const* {
        for (auto const& text : driver->texts)
            if (text.text.rfind(start, 0) == 0)
                return &text;
        return nullptr;
    };
    // The tab labels are cut short in a small window.
    auto const* tab = startingWith("aud");
    ASSERT_NE(tab, nullptr);
    ASSERT_EQ(startingWith("Silence The Menu"), nullptr);
    driver->quickClickAt(ImVec2(tab->position.x + 4, tab->position.y + 4));
    auto const* box = startingWith("Silence The Menu");
    ASSERT_NE(box, nullptr) << "the audio tab shows";
    bool const before = game.settings()->getBool("audio/mutemenu");
    driver->quickClickAt(ImVec2(box->position.x - 10, box->position.y + 6));
    EXPECT_NE(game.settings()->getBool("audio/mutemenu"), before);

    // A quick hand: from resting on the check box, the pointer goes to another tab and presses
    // there within one frame's events.
    auto const* graphics = startingWith("gra");
    ASSERT_NE(graphics, nullptr);
    driver->moveAndClickAt(ImVec2(graphics->position.x + 4, graphics->position.y + 4));
    driver->frames(2);
    EXPECT_NE(startingWith("Start in fullscreen"), nullptr) << "the graphics tab shows";
    EXPECT_EQ(startingWith("Silence The Menu"), nullptr);
}

// A hosted game with the interface driver, for what a player types and clicks in it.
class InAHostedGame : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(screen.ready());
        ASSERT_TRUE(game.started()) << log.dump();
        test::writeFile(game.folder() / "serverstart.lua", "newDynamicType('box', 'Assets/cube/cube.txt', 1, 1, 1)\n");
        game.client().hosting().hostSinglePlayer(game.arguments(), game.settings());
        ASSERT_TRUE(game.runFramesUntil([&] { return game.arguments().connectionStage == ConnectionStage::inGame; }))
            << log.dump();
        driver.emplace(game);
        driver->frames(3);
        ASSERT_EQ(data().userInterface->getOpenWindowCount(), 0);
    }
    void TearDown() override { driver.reset(); }
    client::ClientProgramData& data() { return game.programData(); }
    int keyOf(ui::InputCommand command) { return data().inputMap->getKeyBind(command); }
    // The host is the administrator: the debug menu's console, with its statement field clicked.
    void clickIntoTheConsole() {
        ui::DebugMenu& menu = *data().debugMenu;
        ASSERT_TRUE(game.runFramesUntil([&] { return menu.adminLoggedIn; })) << "the host is the administrator";
        driver->key(keyOf(ui::InputCommand::openDebugWindow));
        ASSERT_TRUE(menu.isOpen);
        test::InterfaceDriver::Text const* tab = driver->findText("Console");
        ASSERT_NE(tab, nullptr);
        driver->clickAt(ImVec2(tab->position.x + 4, tab->position.y + 6));
        test::InterfaceDriver::Text const* field = driver->findText("<- Lua");
        ASSERT_NE(field, nullptr);
        driver->clickAt(ImVec2(field->position.x - 20, field->position.y + 6));
    }
    bool chatHolds(std::string const& part) {
        for (std::string const& line : data().chatWindow->messages)
            if (line.find(part) != std::string::npos)
                return true;
        return false;
    }

    test::PrivateDisplay screen;
    test::LogCapture log;
    test::InProcessClient game{test::ClientProfile::low, {}, {{"network/username", std::string("Ann")}}};
    std::optional<test::InterfaceDriver> driver;
};

// Quick fingers on a slow frame: Ctrl+A and three Backspaces, each within one frame's events,
// work in a text field as they do slowly ("Ann" does not become "AnBob").
TEST_F(InAHostedGame, QuickCtrlChordsAndRepeatedKeysReachATextField) {
    ui::ChatWindow& chat = *data().chatWindow;
    driver->key(keyOf(ui::InputCommand::chat));
    driver->frames(2);
    ASSERT_TRUE(chat.typing);
    driver->type("Ann");
    ASSERT_EQ(chat.typedText(), "Ann");
    driver->quickKeys(
        {{SDL_SCANCODE_LCTRL, true}, {SDL_SCANCODE_A, true}, {SDL_SCANCODE_A, false}, {SDL_SCANCODE_LCTRL, false}});
    driver->type("Bob");
    EXPECT_EQ(chat.typedText(), "Bob");
    driver->quickKeys({{SDL_SCANCODE_BACKSPACE, true},
                       {SDL_SCANCODE_BACKSPACE, false},
                       {SDL_SCANCODE_BACKSPACE, true},
                       {SDL_SCANCODE_BACKSPACE, false}});
    driver->frames(3);
    EXPECT_EQ(chat.typedText(), "B");
}

// The admin console keeps the keyboard after a statement: the next one is typed straight into
// it and runs too, and none of its keys reach the game (the chat, the brick selector).
TEST_F(InAHostedGame, TwoStatementsTypedInTurnInTheAdminConsoleBothRun) {
    ui::DebugMenu& menu = *data().debugMenu;
    ASSERT_NO_FATAL_FAILURE(clickIntoTheConsole());
    auto logged = [&](std::string const& text) {
        return std::any_of(menu.logLines.begin(), menu.logLines.end(),
                           [&](auto const& line) { return line.text.find(text) != std::string::npos; });
    };
    // Letters that are game keys too: t opens the chat, b the brick selector, o the settings.
    driver->type("info('tbo first')");
    driver->key(SDL_SCANCODE_RETURN);
    driver->type("info('tbo second')");
    driver->key(SDL_SCANCODE_RETURN);
    EXPECT_TRUE(game.runFramesUntil([&] { return logged("tbo first") && logged("tbo second"); })) << log.dump();
    EXPECT_FALSE(data().chatWindow->typing);
    EXPECT_FALSE(data().brickSelector->isOpen);
    EXPECT_FALSE(data().settingsMenu->isOpen);
    EXPECT_FALSE(chatHolds("tbo"));
}

// A key of a US keyboard that types `c`, and whether Shift goes with it.
SDL_Scancode keyTyping(char c, bool& shift) {
    shift = (c >= 'A' && c <= 'Z') || std::string("()*+_:").find(c) != std::string::npos;
    if (c >= 'a' && c <= 'z')
        return static_cast<SDL_Scancode>(SDL_SCANCODE_A + (c - 'a'));
    if (c >= 'A' && c <= 'Z')
        return static_cast<SDL_Scancode>(SDL_SCANCODE_A + (c - 'A'));
    if (c >= '1' && c <= '9')
        return static_cast<SDL_Scancode>(SDL_SCANCODE_1 + (c - '1'));
    switch (c) {
    case '0':
    case ')':
        return SDL_SCANCODE_0;
    case '(':
        return SDL_SCANCODE_9;
    case '*':
        return SDL_SCANCODE_8;
    case ' ':
        return SDL_SCANCODE_SPACE;
    case '\'':
        return SDL_SCANCODE_APOSTROPHE;
    case ',':
        return SDL_SCANCODE_COMMA;
    case '.':
        return SDL_SCANCODE_PERIOD;
    case '=':
    case '+':
        return SDL_SCANCODE_EQUALS;
    case '-':
    case '_':
        return SDL_SCANCODE_MINUS;
    case ':':
        return SDL_SCANCODE_SEMICOLON;
    default:
        ADD_FAILURE() << "no key for " << c;
        return SDL_SCANCODE_UNKNOWN;
    }
}

// One key's events as a keyboard sends them, with the modifiers held at that moment.
void pushKeyWith(Uint32 type, SDL_Scancode key, Uint16 modifiers) {
    SDL_Event event{};
    event.type = type;
    event.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    event.key.keysym.scancode = key;
    event.key.keysym.sym = SDL_GetKeyFromScancode(key);
    event.key.keysym.mod = modifiers;
    push(event);
}

void pushTyped(char c) {
    bool shift = false;
    SDL_Scancode const key = keyTyping(c, shift);
    Uint16 const mods = shift ? KMOD_LSHIFT : KMOD_NONE;
    if (shift)
        pushKeyWith(SDL_KEYDOWN, SDL_SCANCODE_LSHIFT, mods);
    pushKeyWith(SDL_KEYDOWN, key, mods);
    char const text[2] = {c, 0};
    pushText(text);
    pushKeyWith(SDL_KEYUP, key, mods);
    if (shift)
        pushKeyWith(SDL_KEYUP, SDL_SCANCODE_LSHIFT, KMOD_NONE);
}

// Keys typed faster than the frames come, as on a machine drawing one or two frames a second: a
// statement of 140 characters, with three typos taken back by Backspace, typed key after key (each
// key's press, character and release, Shift around the capitals and brackets) all within one
// frame's events, is in the console's field exactly, in that frame; Return runs exactly that.
TEST_F(InAHostedGame, AStatementTypedWithinOneFrameReachesTheConsoleWhole) {
    ui::DebugMenu& menu = *data().debugMenu;
    ASSERT_NO_FATAL_FAILURE(clickIntoTheConsole());

    std::string const said = "c=getCameraDirection() bg=spawnBuggy(x+dx*10, y+2, z+dz*10) ALL 8770 keys_in_order: "
                             "aabbccddee 1122 Hello, it is all here, as typed.";
    std::string const statement = "info('" + said + "')";
    ASSERT_EQ(statement.size(), 140u);
    for (size_t at = 0; at < statement.size(); at++) {
        if (at == 60) { // a typo, taken back by a Backspace still held as the next key goes down
            pushTyped('w');
            pushKeyWith(SDL_KEYDOWN, SDL_SCANCODE_BACKSPACE, KMOD_NONE);
        }
        pushTyped(statement[at]);
        if (at == 60)
            pushKeyWith(SDL_KEYUP, SDL_SCANCODE_BACKSPACE, KMOD_NONE);
        if (at == 20 || at == 100) { // a typo, taken back
            pushTyped(at == 20 ? 'q' : 'Z');
            pushKeyWith(SDL_KEYDOWN, SDL_SCANCODE_BACKSPACE, KMOD_NONE);
            pushKeyWith(SDL_KEYUP, SDL_SCANCODE_BACKSPACE, KMOD_NONE);
        }
    }
    driver->frame();
    EXPECT_EQ(menu.statementText, statement);

    pushKeyWith(SDL_KEYDOWN, SDL_SCANCODE_RETURN, KMOD_NONE);
    pushKeyWith(SDL_KEYUP, SDL_SCANCODE_RETURN, KMOD_NONE);
    auto logged = [&] {
        return std::any_of(menu.logLines.begin(), menu.logLines.end(),
                           [&](auto const& line) { return line.text.find(said) != std::string::npos; });
    };
    EXPECT_TRUE(game.runFramesUntil(logged, 16.0f, std::chrono::seconds(30))) << log.dump();
    EXPECT_FALSE(data().chatWindow->typing);
    EXPECT_FALSE(data().brickSelector->isOpen);

    // A flood, far more than quick hands send in a frame, still arrives whole and in order.
    std::string flood;
    for (int word = 0; flood.size() < 1500; word++)
        flood += "word" + std::to_string(word) + " ";
    for (char c : flood)
        pushTyped(c);
    driver->frame();
    EXPECT_EQ(menu.statementText, flood);
}

// Letters and digits typed in the print menu choose prints, never game commands: "b" is not the
// brick selector and "1" not the first hot bar slot.
TEST_F(InAHostedGame, CharactersTypedInThePrintMenuStayOutOfTheGame) {
    tools::PrintMenu& print = *data().printMenu;
    tools::BrickHotbar& bricks = *data().brickHotbar;
    int const slotBefore = bricks.selected;
    print.openFor(9, "", {"letters/x", "letters/1"});
    driver->frames(2);
    driver->hold(SDL_SCANCODE_1, true);
    driver->type("1");
    driver->hold(SDL_SCANCODE_1, false);
    driver->frames(2);
    EXPECT_EQ(bricks.selected, slotBefore);
    EXPECT_FALSE(print.isOpen);
    EXPECT_EQ(print.chosenPrint, "letters/1");

    print.openFor(9, "", {"letters/b"});
    driver->frames(2);
    int const selectorKey = keyOf(ui::InputCommand::openBrickSelector);
    driver->hold(selectorKey, true);
    driver->type("b");
    driver->hold(selectorKey, false);
    driver->frames(2);
    EXPECT_FALSE(data().brickSelector->isOpen);
    EXPECT_EQ(print.chosenPrint, "letters/b");
    // Closed, the key is the game's again.
    driver->key(selectorKey);
    driver->frames(2);
    EXPECT_TRUE(data().brickSelector->isOpen);
}

// The paint can stays out once its palette has faded: the palette leaves the screen 2 s after
// its last use, however long the can is out.
TEST_F(InAHostedGame, ThePaletteFadesWhileThePaintCanStaysOut) {
    tools::PaintMenu const& paint = *data().paintMenu;
    data().userInterface->clock = driver->clock();
    driver->key(keyOf(ui::InputCommand::paintPalette));
    ASSERT_TRUE(game.members().painting);
    std::string const hint = paint.hintText();
    EXPECT_TRUE(driver->drawnText(hint));
    driver->frames(100); // 1.6 s after the press
    EXPECT_TRUE(driver->drawnText(hint)) << "up while it is in use";
    driver->frames(40);
    EXPECT_FALSE(driver->drawnText(hint)) << "still up with the can out";
    EXPECT_TRUE(game.members().painting);
}

// The escape menu takes its turn under the brick selector: opening the selector closes it.
TEST_F(InAHostedGame, TheBrickSelectorTakesTheEscapeMenusPlace) {
    driver->key(SDL_SCANCODE_ESCAPE);
    ASSERT_TRUE(data().escapeMenu->isOpen);
    driver->key(keyOf(ui::InputCommand::openBrickSelector));
    driver->frames(2);
    EXPECT_TRUE(data().brickSelector->isOpen);
    EXPECT_FALSE(data().escapeMenu->isOpen);
}

// A held Escape ends where a tap does: its first key-down opens the escape menu and the keyboard's
// repeats leave it open; held over the brick selector, it closes the selector and opens nothing.
TEST_F(InAHostedGame, AHeldEscapeEndsWhereATapDoes) {
    int const escape = SDL_SCANCODE_ESCAPE;
    auto holdWithRepeats = [&] {
        driver->hold(escape, true);
        driver->frame();
        for (int repeat = 0; repeat < 3; repeat++)
            driver->repeatKey(escape);
        driver->hold(escape, false);
        driver->frame();
    };
    holdWithRepeats();
    EXPECT_TRUE(data().escapeMenu->isOpen);
    driver->key(escape);
    EXPECT_FALSE(data().escapeMenu->isOpen);

    driver->key(keyOf(ui::InputCommand::openBrickSelector));
    driver->frames(2);
    ASSERT_TRUE(data().brickSelector->isOpen);
    holdWithRepeats();
    EXPECT_FALSE(data().brickSelector->isOpen);
    EXPECT_EQ(data().userInterface->getOpenWindowCount(), 0);
}

// A click on a check box of the settings and Escape within one frame: the box takes the click,
// then Escape closes the window, as when they come one after the other.
TEST_F(InAHostedGame, AClickAndThenEscapeWithinOneFrameBothAct) {
    driver->key(keyOf(ui::InputCommand::openSettings));
    driver->frames(3);
    ASSERT_TRUE(data().settingsMenu->isOpen);
    test::InterfaceDriver::Text const* box = nullptr;
    for (auto const& text : driver->texts)
        if (text.text.rfind("Start in fullscreen", 0) == 0)
            box = &text;
    ASSERT_NE(box, nullptr);
    bool const before = game.settings()->getBool("graphics/startfullscreen");
    driver->clickThenKeyWithinOneFrame(ImVec2(box->position.x - 10, box->position.y + 6), SDL_SCANCODE_ESCAPE);
    EXPECT_NE(game.settings()->getBool("graphics/startfullscreen"), before);
    EXPECT_FALSE(data().settingsMenu->isOpen);
}

// At the main menu, Escape opens the escape menu over it, and a second Escape closes that again
// while the main menu stays.
TEST_F(AtTheMainMenu, EscapeAtTheMainMenuOpensTheEscapeMenu) {
    driver->key(SDL_SCANCODE_ESCAPE);
    driver->frame();
    EXPECT_TRUE(windowOpen(game, "Escape Menu"));
    EXPECT_TRUE(windowOpen(game, "Main Menu"));
    EXPECT_NE(driver->findText("Join Server"), nullptr);
    driver->key(SDL_SCANCODE_ESCAPE);
    driver->frame();
    EXPECT_FALSE(windowOpen(game, "Escape Menu"));
    EXPECT_TRUE(windowOpen(game, "Main Menu"));
}

} // namespace
} // namespace qvl::client
