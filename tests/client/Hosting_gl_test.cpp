// A server hosted in the client's own process: a hosted game and the menu demo. Needs a display:
// run under xvfb-run with LIBGL_ALWAYS_SOFTWARE=1. Each test's menu demo has a free port of its
// own, so they run side by side with each other and with any client on the machine.
#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <enet/enet.h>
#include <gtest/gtest.h>

#include "Bot.h"
#include "client/Client.h"
#include "client/LoopClient.h"
#include "content/ContentFiles.h"
#include "core/ProtocolIds.h"
#include "core/SettingManager.h"
#include "graphics/RenderContext.h"
#include "lua/ServerScripting.h"
#include "network/JoinedClient.h"
#include "network/PacketChannel.h"
#include "network/Server.h"
#include "online/ServerLinks.h"
#include "server/LoopServer.h"
#include "server/ServerProgramData.h"
#include "simulation/Dynamic.h"
#include "simulation/PhysicsWorld.h"
#include "simulation/Rope.h"
#include "simulation/StaticObject.h"
#include "support/InProcessClient.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"
#include "ui/DebugMenu.h"
#include "ui/MainMenu.h"

namespace qvl::client {
namespace {

using namespace std::chrono_literals;

// A start script with one object type, so that a joining client has a type to wait for.
constexpr char const* oneTypeScript = "newDynamicType('box', 'Assets/cube/cube.txt', 1, 1, 1)\n";

// A client whose game folder holds the start scripts it hosts.
class HostedGame : public ::testing::Test {
protected:
    void start(std::vector<test::GameSetting> settings = {}, std::vector<test::GameSetting> state = {},
               std::string const& serverStart = oneTypeScript, bool plainSkyPreset = true) {
        game = std::make_unique<test::InProcessClient>(test::ClientProfile::low, std::move(settings), std::move(state),
                                                       std::vector<std::string>{}, plainSkyPreset);
        ASSERT_TRUE(game->started()) << log.dump();
        test::writeFile(game->folder() / "serverstart.lua", serverStart);
        test::writeFile(game->folder() / "menudemo.lua", test::readFile(test::sourceDir() / "game/menudemo.lua"));
    }
    LoopClient& client() { return game->client(); }
    ClientProgramData& data() { return game->programData(); }
    LoopClient::Own& own() { return game->members(); }
    ConnectionStage stage() { return game->arguments().connectionStage; }
    server::LoopServer* server() { return client().hosting().hostedServer.get(); }
    int hostingPort() { return game->settings()->getInt("hosting/port"); }
    void host() { client().hosting().hostSinglePlayer(game->arguments(), game->settings()); }
    // Runs frames until `condition` holds; false when it did not within the fixture's deadline.
    bool runUntil(std::function<bool()> const& condition) { return game->runFramesUntil(condition); }
    // The position of the first log line containing `part`; npos when none does.
    size_t lineOf(std::string const& part) {
        for (size_t index = 0; index < log.lines.size(); index++)
            if (log.lines[index].text.find(part) != std::string::npos)
                return index;
        return std::string::npos;
    }

    test::LogCapture log;
    std::unique_ptr<test::InProcessClient> game;
};

using Hosting = HostedGame;

// A hosted game without a sky preset file applies the preset's defaults: the shipped day and
// night skies reach the hosting client's world, and both exist.
TEST_F(Hosting, AGameWithoutAPresetGetsTheDefaultSkies) {
    start({}, {}, test::readFile(test::sourceDir() / "game/serverstart.lua"), false);
    ASSERT_FALSE(std::filesystem::exists(game->folder() / "Config/sky.txt"));
    host();
    ASSERT_TRUE(runUntil([&] { return stage() == ConnectionStage::inGame && !game->world().skyboxDay.empty(); }))
        << log.dump();
    EXPECT_EQ(game->world().skyboxDay, "Assets/skyboxes/bluecloud");
    EXPECT_EQ(game->world().skyboxNight, "Assets/skyboxes/space");
    EXPECT_FALSE(log.contains("Can't use skybox")) << log.dump();
}

TEST_F(Hosting, HostsJoinsAndOnlyItsOwnConnectionIsAdministrator) {
    start({}, {{"network/username", std::string("Ann")}});
    client().hosting().addOnsChanged = true;
    host();
    std::string const port = std::to_string(hostingPort());
    size_t addOns = lineOf("The add-ons that are on changed, reading brick types and prints again");
    size_t starting = lineOf("Starting server on port " + port);
    size_t connecting = lineOf("Attempting connection to 127.0.0.1:" + port);
    ASSERT_NE(connecting, std::string::npos) << log.dump();
    EXPECT_LT(addOns, starting);
    EXPECT_LT(starting, connecting);
    EXPECT_EQ(client().join().playerName, "Ann");
    ASSERT_NE(own().client, nullptr);
    ASSERT_TRUE(runUntil([&] { return stage() == ConnectionStage::inGame; })) << log.dump();
    ASSERT_TRUE(runUntil([&] {
        return server()->endpoint()->clients.size() == 1 && server()->endpoint()->clients[0]->admin;
    })) << "the hosting client's own connection is made administrator after its request 2";
    EXPECT_TRUE(runUntil([&] { return data().debugMenu->adminLoggedIn; })) << "the client hears of it ([7][255])";

    // Another player from 127.0.0.1 is not.
    bot::Bot::setIdle([this] { game->runFrames(1, 16.0f); });
    {
        bot::Bot bob("127.0.0.1", static_cast<unsigned>(hostingPort()));
        ASSERT_TRUE(bob.connected());
        ASSERT_TRUE(bob.join("Bob").loaded()) << bob.dump();
        bot::Bot::pumpFor(500ms);
        EXPECT_TRUE(bob.received(wireId(ServerPacketId::evalLoginResponse)).empty()) << bob.dump();
        EXPECT_TRUE(bob.received(wireId(ServerPacketId::playerAbilities)).size() >= 1);
        bob.quit();
    }
    bot::Bot::setIdle({});
    auto const& clients = server()->endpoint()->clients;
    EXPECT_EQ(std::count_if(clients.begin(), clients.end(), [](auto const& c) { return c->admin; }), 1);

    // Leaving: the hosted server sees the player go before it is deleted.
    log.clear();
    client().leaveServer(game->arguments());
    EXPECT_TRUE(log.has("Ann disconnected.")) << log.dump();
    EXPECT_TRUE(log.has("Server acknowledged disconnect")) << log.dump();
    EXPECT_EQ(server(), nullptr);
}

// A plain server whose start script makes no object type has no type to announce: its player
// still leaves the loading once the join data is in, and the server, told so, sends the world
// (the preset's default sky is part of it).
TEST_F(Hosting, AGameWithoutObjectTypesIsJoined) {
    start({}, {}, "info('a start script without types')\n", false);
    host();
    ASSERT_TRUE(runUntil([&] { return stage() == ConnectionStage::inGame; })) << log.dump();
    EXPECT_EQ(data().expectedTypeCount, 0u);
    // Request 2 is taken only after the join data went out; one sent earlier is ignored.
    ASSERT_TRUE(runUntil([&] {
        auto const& clients = server()->endpoint()->clients;
        return clients.size() == 1 && clients[0]->finishedLoading && !game->world().skyboxDay.empty();
    })) << log.dump();
    EXPECT_TRUE(log.has("Player finished loading phase 1")) << log.dump();
    EXPECT_FALSE(log.has("Discarding held packet")) << log.dump();
}

TEST_F(Hosting, WithoutANameJoinsAsPlayerAndHostingAgainReplacesTheServer) {
    start();
    host();
    EXPECT_EQ(client().join().playerName, "Player");
    ASSERT_NE(own().client, nullptr);
    host();
    ASSERT_NE(server(), nullptr);
    EXPECT_NE(own().client, nullptr);
    EXPECT_EQ(log.count("Leaving server"), 1) << "the first game is left first";
    EXPECT_FALSE(log.contains("Could not start")) << log.dump();

    // A server left from a join that failed (no connection, menu) is replaced too, not kept
    // holding the port.
    client().leaveServer(game->arguments());
    client().hosting().hostedServer =
        std::make_unique<server::LoopServer>(game->arguments(), game->settings(), "serverstart.lua", hostingPort(),
                                             true, "", nullptr, lua::makeServerScripting);
    ASSERT_TRUE(server()->started());
    host();
    EXPECT_NE(own().client, nullptr);
    EXPECT_EQ(data().mainMenu->getConnectionNote(), "Connecting to server...");
}

// A hosted game holds two physics worlds in one process: the server's objects live in the
// server's world and the client's copies of them in the client's, and neither world holds a body
// or a rope of the other side.
TEST_F(Hosting, EachSideKeepsItsObjectsInItsOwnWorld) {
    start({}, {}, R"(
box = newDynamicType('box', 'Assets/cube/cube.txt', 1, 1, 1)
local a = createDynamic(box, 0, 5, 0)
local b = createDynamic(box, 4, 5, 0)
a:attachByRope(b)
createStatic(box, 8, 1, 0)
)");
    host();
    Simulation& copies = game->world();
    ASSERT_TRUE(runUntil([&] {
        return stage() == ConnectionStage::inGame && copies.dynamics && copies.dynamics->objects.size() == 2 &&
               copies.staticObjects->objects.size() == 1 && copies.ropes->objects.size() == 1 &&
               copies.ropes->objects[0]->constraint;
    })) << log.dump();
    server::ServerProgramData& served = server()->data();
    simulation::PhysicsWorld* serverWorld = served.world.get();
    simulation::PhysicsWorld* clientWorld = data().physicsWorld.get();
    ASSERT_NE(serverWorld, nullptr);
    ASSERT_NE(clientWorld, nullptr);
    ASSERT_NE(serverWorld, clientWorld);
    ASSERT_EQ(served.dynamics->objects.size(), 2u);
    ASSERT_EQ(served.statics->objects.size(), 1u);
    ASSERT_EQ(served.ropes->objects.size(), 1u);

    auto livesIn = [](simulation::PhysicsWorld* own, simulation::PhysicsWorld* other, btRigidBody const* body) {
        return own->hasBody(body) && !other->hasBody(body);
    };
    for (auto const& dynamic : served.dynamics->objects)
        EXPECT_TRUE(livesIn(serverWorld, clientWorld, dynamic->getBody())) << "server dynamic " << dynamic->getID();
    for (auto const& dynamic : copies.dynamics->objects)
        EXPECT_TRUE(livesIn(clientWorld, serverWorld, dynamic->getBody())) << "client dynamic " << dynamic->getID();
    EXPECT_TRUE(livesIn(serverWorld, clientWorld, served.statics->objects[0]->getBody()));
    EXPECT_TRUE(livesIn(clientWorld, serverWorld, copies.staticObjects->objects[0]->getBody()));

    auto holdsRope = [](simulation::PhysicsWorld const* world, simulation::Rope const& rope) {
        return rope.constraint &&
               std::find(world->ropes.begin(), world->ropes.end(), rope.constraint) != world->ropes.end();
    };
    simulation::Rope const& serverRope = *served.ropes->objects[0];
    simulation::Rope const& clientRope = *copies.ropes->objects[0];
    EXPECT_TRUE(holdsRope(serverWorld, serverRope));
    EXPECT_FALSE(holdsRope(clientWorld, serverRope));
    EXPECT_TRUE(holdsRope(clientWorld, clientRope));
    EXPECT_FALSE(holdsRope(serverWorld, clientRope));
}

TEST_F(Hosting, AServerThatDoesNotStartIsNotKept) {
    start({}, {}, "box = newDynamicType('box',\n");
    host();
    EXPECT_EQ(data().mainMenu->getConnectionNote(),
              "Could not start a server on port " + std::to_string(hostingPort()) + ", see error log.");
    EXPECT_EQ(server(), nullptr);
    EXPECT_EQ(own().client, nullptr);
    EXPECT_EQ(stage(), ConnectionStage::menu);
}

TEST_F(Hosting, AJoinThatFailsDeletesTheServerAndFreesItsPort) {
    start();
    client().join().joinPort = [](unsigned) { return 65536u; };
    host();
    EXPECT_EQ(data().mainMenu->getConnectionNote(), "Could not connect");
    EXPECT_EQ(own().client, nullptr);
    EXPECT_EQ(stage(), ConnectionStage::menu);
    EXPECT_EQ(server(), nullptr) << "a server nobody joined must not tick on with its port held";
    ENetAddress address{};
    address.host = ENET_HOST_ANY;
    address.port = static_cast<enet_uint16>(hostingPort());
    std::unique_ptr<ENetHost, void (*)(ENetHost*)> again(enet_host_create(&address, 1, 1, 0, 0), enet_host_destroy);
    EXPECT_NE(again, nullptr) << "the port is free again";
}

// Exit from the main menu with a hosted game: the game is left (its server shut down and gone)
// in the same step that ends the program, not left to the program's end.
TEST_F(Hosting, ExitLeavesTheHostedGameBeforeTheProgramEnds) {
    start();
    host();
    ASSERT_NE(server(), nullptr);
    ASSERT_NE(own().client, nullptr);
    data().mainMenu->lastButton = 8;
    client().windowRequests().run(game->arguments(), game->settings());
    EXPECT_FALSE(game->arguments().running);
    EXPECT_EQ(server(), nullptr);
    EXPECT_EQ(own().client, nullptr);
    EXPECT_EQ(stage(), ConnectionStage::menu);
    EXPECT_EQ(log.count("Leaving server"), 1);
}

using MenuDemo = HostedGame;

TEST_F(MenuDemo, StartsBehindTheMenuAndAgainAfterARealGame) {
    start({{"graphics/menudemo", true}});
    std::string stateBefore = test::readFile(game->folder() / "Config/state.txt");
    data().mainMenu->setConnectionNote("");
    log.clear(); // what the start-up logged under Xvfb is not the demo's
    game->runFrames(1, 16.0f);
    EXPECT_TRUE(log.has("Starting the menu demo")) << log.dump();
    EXPECT_TRUE(log.has("Attempting connection to 127.0.0.1:" + std::to_string(client().hosting().menuDemoPort)))
        << log.dump();
    EXPECT_EQ(client().join().playerName, "Menu");
    ASSERT_TRUE(runUntil([&] { return stage() == ConnectionStage::inGame; })) << log.dump();
    EXPECT_TRUE(data().inMenuDemo);
    EXPECT_EQ(data().mainMenu->getConnectionNote(), "");
    EXPECT_EQ(data().mainMenu->getLoadProgress(), -1.0f);
    EXPECT_FALSE(data().renderContext->mouseLocked);
    EXPECT_EQ(test::readFile(game->folder() / "Config/state.txt"), stateBefore);
    EXPECT_EQ(log.errors(), std::vector<std::string>{}) << "the demo's script runs cleanly";

    // A hosted game leaves the demo; leaving that game brings the demo back in the next frame.
    host();
    ASSERT_TRUE(runUntil([&] { return stage() == ConnectionStage::inGame; })) << log.dump();
    EXPECT_FALSE(data().inMenuDemo);
    client().leaveServer(game->arguments());
    log.clear();
    game->runFrames(1, 16.0f);
    EXPECT_TRUE(log.has("Starting the menu demo")) << log.dump();
    EXPECT_TRUE(data().inMenuDemo);
}

TEST_F(MenuDemo, IsNotStartedWhenItIsNotDue) {
    start({{"graphics/menudemo", true}});
    struct Case {
        char const* name;
        std::function<void()> set, reset;
    };
    Case const cases[] = {
        {"a link waits", [] { online::queueServerLink("qvl://nowhere.invalid"); },
         [] {
             std::string taken;
             online::takeServerLink(taken);
         }},
        {"single player", [&] { game->arguments().singleplayer = true; },
         [&] { game->arguments().singleplayer = false; }},
        {"not at the menu", [&] { game->arguments().connectionStage = ConnectionStage::connecting; },
         [&] { game->arguments().connectionStage = ConnectionStage::menu; }},
        {"the setting is off", [&] { game->settings()->addBool("graphics/menudemo", false, true, ""); },
         [&] { game->settings()->addBool("graphics/menudemo", true, true, ""); }},
    };
    for (Case const& c : cases) {
        c.set();
        client().hosting().startMenuDemo(game->arguments(), game->settings());
        c.reset();
        EXPECT_FALSE(log.has("Starting the menu demo")) << c.name;
        EXPECT_FALSE(client().hosting().menuDemoStarted) << c.name;
    }
}

TEST_F(MenuDemo, ADemoThatCannotStartIsTriedOnce) {
    start({{"graphics/menudemo", true}});
    std::filesystem::remove(game->folder() / "menudemo.lua");
    game->runFrames(3, 16.0f);
    EXPECT_EQ(log.count("Could not start the menu demo's server, the menu will have no demo behind it."), 1)
        << log.dump();
    EXPECT_EQ(server(), nullptr);
    EXPECT_EQ(own().client, nullptr);
}

} // namespace
} // namespace qvl::client
