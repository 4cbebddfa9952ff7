#pragma once

// The client in the test's own process, joined to a plain ENet host of the test that records
// every packet with its channel and flags, for driving the input step with SDL events. Needs a
// display: run under xvfb-run with LIBGL_ALWAYS_SOFTWARE=1.
#include <array>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <SDL2/SDL.h>
#include <enet/enet.h>
#include <gtest/gtest.h>

#include "client/Client.h"
#include "client/LoopClient.h"
#include "graphics/Animation.h"
#include "graphics/Model.h"
#include "graphics/RenderContext.h"
#include "render/Camera.h"
#include "simulation/Dynamic.h"
#include "simulation/DynamicType.h"
#include "simulation/PhysicsWorld.h"
#include "simulation/PlayerController.h"
#include "simulation/SimObject.h"
#include "support/InProcessClient.h"
#include "support/LogCapture.h"
#include "support/PlainHost.h"
#include "support/TestSupport.h"
#include "ui/ChatWindow.h"
#include "ui/InputMap.h"
#include "ui/UserInterface.h"
#include "ui/Window.h"

namespace qvl::client::test {

// One packet as the host received it.
struct Caught {
    std::string bytes;
    unsigned channel;
    uint32_t flags;
};

inline std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (int value : values)
        out.push_back(static_cast<char>(value));
    return out;
}

class InputStep : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(game.started()) << log.dump();
        host = qvl::test::loopbackHost(port);
        ASSERT_NE(host, nullptr);
        game.members().client = std::make_unique<client::Client>("127.0.0.1", port, 10000, [this] { drain(); });
        ASSERT_TRUE(client() && client()->connected);
        game.arguments().connectionStage = ConnectionStage::inGame;
        lockMouse(true);
        // In game no window is open yet (the main menu was, at start-up).
        for (auto const& window : data().userInterface->windows)
            if (!window->alwaysOn())
                window->close();
        data().chatWindow->open(); // as joining a game does
        keys().fill(0);
        own().keyboardState = [](int* count) -> uint8_t const* {
            *count = SDL_NUM_SCANCODES;
            return keys().data();
        };
        settle();
        caught.clear();
    }
    void TearDown() override {
        SDL_SetModState(KMOD_NONE);
        if (game.started())
            game.client().leaveServer(game.arguments()); // the connection and the world go
        if (host)
            enet_host_destroy(host);
    }

    client::Client* client() { return game.members().client.get(); }
    ClientProgramData& data() { return game.programData(); }
    Simulation& world() { return game.world(); }
    LoopClient::Own& own() { return game.members(); }
    render::Camera& camera() { return *game.world().camera; }
    ui::InputMap& input() { return *game.programData().inputMap; }

    void drain() {
        ENetEvent event;
        while (host && enet_host_service(host, &event, 0) > 0) {
            if (event.type == ENET_EVENT_TYPE_DISCONNECT)
                disconnected = true;
            if (event.type != ENET_EVENT_TYPE_RECEIVE)
                continue;
            caught.push_back({std::string(reinterpret_cast<char const*>(event.packet->data), event.packet->dataLength),
                              event.channelID, event.packet->flags});
            enet_packet_destroy(event.packet);
        }
    }
    // Lets ENet carry what was queued: until `expected` packets have arrived, then a few passes
    // more for any that should not be there.
    void settle(size_t expected = 0) {
        for (int pass = 0; pass < 5000 && caught.size() < expected; pass++)
            pump();
        for (int pass = 0; pass < 30; pass++)
            pump();
    }
    void pump() {
        if (client()) {
            enet_host_service(client()->host.get(), nullptr, 0);
            enet_host_flush(client()->host.get());
        }
        drain();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The packets caught so far, taken.
    std::vector<Caught> take(size_t expected = 0) {
        settle(expected);
        std::vector<Caught> out;
        out.swap(caught);
        return out;
    }
    static std::vector<std::string> texts(std::vector<Caught> const& packets) {
        std::vector<std::string> out;
        for (Caught const& packet : packets)
            out.push_back(packet.bytes);
        return out;
    }

    // One input step of `ms` milliseconds.
    void frame(float ms = 16.0f) { game.client().handleInput(ms, game.arguments(), game.settings()); }

    void lockMouse(bool locked) { data().renderContext->mouseLocked = locked; }

    static void push(SDL_Event event) { ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError(); }
    void mouseButton(int button, bool down) {
        SDL_Event event{};
        event.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
        event.button.button = static_cast<Uint8>(button);
        event.button.state = down ? SDL_PRESSED : SDL_RELEASED;
        event.button.clicks = 1;
        push(event);
    }
    // A key event carrying the modifiers down as it happened: SDL's current ones unless given.
    void key(SDL_Scancode scancode, bool down = true, int modifiers = -1) {
        SDL_Event event{};
        event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        event.key.state = down ? SDL_PRESSED : SDL_RELEASED;
        event.key.keysym.scancode = scancode;
        event.key.keysym.sym = SDL_GetKeyFromScancode(scancode);
        event.key.keysym.mod = static_cast<Uint16>(modifiers < 0 ? SDL_GetModState() : modifiers);
        push(event);
    }
    SDL_Scancode bound(ui::InputCommand command) { return static_cast<SDL_Scancode>(input().getKeyBind(command)); }
    // A press of the command's key (down and up in this frame's queue).
    void press(ui::InputCommand command) {
        key(bound(command), true);
        key(bound(command), false);
    }
    // The keyboard state the client reads in place of SDL's, which pushed events do not change.
    static std::array<uint8_t, SDL_NUM_SCANCODES>& keys() {
        static std::array<uint8_t, SDL_NUM_SCANCODES> states{};
        return states;
    }
    void hold(ui::InputCommand command, bool held) {
        int scancode = input().getKeyBind(command);
        ASSERT_LT(scancode, SDL_NUM_SCANCODES);
        keys()[static_cast<size_t>(scancode)] = held ? 1 : 0;
    }

    // A client physics world with the own body (id 4) of a cube type; with `grab` its model
    // has an animation of that name.
    std::shared_ptr<simulation::Dynamic> makeOwnBody(bool grab = false) {
        auto& data = game.programData();
        auto& world = game.world();
        if (!data.physicsWorld) {
            data.physicsWorld = std::make_shared<simulation::PhysicsWorld>();
            world.buildRegistries();
        }
        auto type = std::make_shared<simulation::DynamicType>();
        type->serverSideLoad(simulation::DynamicType::cubeModelPath, 0, glm::vec3(1.0f));
        if (grab) {
            graphics::Animation animation;
            animation.name = "grab";
            animation.start = 0;
            animation.end = 10;
            type->model->addAnimation(animation, -1);
        }
        world.netTypes.push_back(type);
        auto body =
            world.dynamics->createWithID(4, data.physicsWorld, type, btVector3(0, 5, 0), btQuaternion(0, 0, 0, 1));
        world.controlledObjects.push_back(body);
        auto controller = std::make_shared<simulation::PlayerController>();
        controller->target = body;
        world.playerControllers.push_back(controller);
        return body;
    }
    qvl::test::LogCapture log;
    qvl::test::InProcessClient game;
    ENetHost* host = nullptr;
    int port = 0;
    std::vector<Caught> caught;
    bool disconnected = false;
};

} // namespace qvl::client::test
