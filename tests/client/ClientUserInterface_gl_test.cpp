// The client's user interface in the test's own process: its 24 windows and a chat line typed
// through SDL's events. Needs a display: run under xvfb-run with LIBGL_ALWAYS_SOFTWARE=1.
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <SDL2/SDL.h>
#include <enet/enet.h>
#include <gtest/gtest.h>

#include "network/Client.h"
#include "support/PlainHost.h"
#include "support/TestSupport.h"

#include "client/LoopClient.h"
#include "support/InProcessClient.h"
#include "support/LogCapture.h"
#include "ui/ChatWindow.h"
#include "ui/InputMap.h"
#include "ui/MainMenu.h"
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
    EXPECT_EQ(names, (std::vector<std::string>{
                         "Settings Menu", "Debug Menu", "Escape Menu", "Join Game", "Environment", "Start Game",
                         "Add-ons", "Forum", "Chat Window", "Brick Selector", "Brick Hot Bar", "Paint Menu",
                         "Item Hot Bar", "Appearance Editor", "Wrench Dialog", "Print Menu", "Saved Vehicles",
                         "Saved Bricks", "Player List", "Custom Content", "Log In", "Update",
                         "Couldn't check your login", "Main Menu"}));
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
            caught.emplace_back(std::string(reinterpret_cast<char const*>(event.packet->data), event.packet->dataLength),
                                event.channelID);
            enet_packet_destroy(event.packet);
        }
    };
    auto& own = game.members();
    own.client = std::make_unique<network::Client>("127.0.0.1", port, 10000, drain);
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
    EXPECT_EQ(chats[0].first, std::string("\x03\x02hi", 4));
    EXPECT_EQ(chats[0].second, 2u);

    game.client().leaveServer(game.arguments());
    enet_host_destroy(host);
}

} // namespace
} // namespace qvl::client
