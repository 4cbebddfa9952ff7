// Leaving a game, in the client's own process: what goes, what returns to its start-up value and
// what stays. Needs a display: run under xvfb-run with LIBGL_ALWAYS_SOFTWARE=1.
#include <chrono>
#include <climits>
#include <functional>
#include <thread>
#include <tuple>

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "audio/VoiceChat.h"
#include "bricks/BrickHolder.h"
#include "client/Client.h"
#include "client/LoopClient.h"
#include "content/ContentFiles.h"
#include "graphics/RenderContext.h"
#include "lua/ServerScripting.h"
#include "network/Server.h"
#include "render/ParticleSystem.h"
#include "render/TerrainTestFolder.h"
#include "render/WorldDecals.h"
#include "server/LoopServer.h"
#include "simulation/Dynamic.h"
#include "simulation/DynamicType.h"
#include "simulation/PhysicsWorld.h"
#include "simulation/PlayerController.h"
#include "simulation/SimObject.h"
#include "support/InProcessClient.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"
#include "tools/BrickDebris.h"
#include "tools/BrickHotbar.h"
#include "tools/CustomDecalStore.h"
#include "tools/GhostBrick.h"
#include "tools/ItemHotbar.h"
#include "tools/PlayerListWindow.h"
#include "tools/WrenchDialog.h"
#include "ui/ChatWindow.h"
#include "ui/ContentDownloadWindow.h"
#include "ui/DebugMenu.h"
#include "ui/EscapeMenu.h"
#include "ui/MainMenu.h"

namespace qvl::client {
namespace {

using namespace std::chrono_literals;

// The client with a server hosted in its process (a plain start script, flat ground).
class LeaveServer : public ::testing::Test {
protected:
    // The start script is written before hostServer(), which passes its name to the server. A
    // failed ASSERT ends SetUp and keeps the test body from running, so the bodies may dereference
    // server() without checking it first.
    void SetUp() override {
        ASSERT_TRUE(game.started()) << log.dump();
        test::writeFile(game.folder() / "serverstart.lua", "");
        hostServer();
        ASSERT_TRUE(server() && server()->started()) << log.dump();
        // The decal store has to exist before a test body runs, since the first test writes and
        // reads its allowed flag straight through this pointer.
        game.programData().customDecalStore = std::make_shared<tools::CustomDecalStore>();
        game.programData().voiceChat = std::make_shared<audio::VoiceChat>(game.programData().audio);
    }
    // A borrowed pointer, looked up anew at each call: the hosting state owns the server, and the
    // result is null once that server has been reset.
    server::LoopServer* server() { return game.client().hosting().hostedServer.get(); }
    // Tries up to 20 times, each with a newly picked port, because a port that was free when
    // picked can be taken before the server binds it. The condition is tested before the first
    // try, so a server whose endpoint is already valid is kept. Running out of tries raises no
    // error here; the callers assert started() themselves.
    void hostServer() {
        for (int attempt = 0; attempt < 20 && !(server() && server()->endpoint() && server()->endpoint()->valid);
             attempt++)
            game.client().hosting().hostedServer = std::make_unique<server::LoopServer>(
                game.arguments(), game.settings(), "serverstart.lua", test::freeLoopbackPort(), false, "", nullptr,
                lua::makeServerScripting);
    }
    // One server step, handed to Client's constructor as a callback so that the server in this
    // same process can advance while the client connects. It dereferences server(), so it must not
    // be called after the hosted server is gone.
    void tickServer() { server()->run(25.0f, game.arguments(), game.settings()); }

    // Declared before game, so it is constructed first and destroyed last: messages from the
    // client's start-up and from its teardown both fall within its lifetime.
    test::LogCapture log;
    test::InProcessClient game;
};

// No Client is created here, which is what sets this apart from the joined case: leaving still
// clears the content state, permissions and demo flag, but touches neither the connection stage
// nor the hosted server.
TEST_F(LeaveServer, WithoutAConnectionOnlyTheMenuStateIsReset) {
    game.arguments().connectionStage = ConnectionStage::connecting;
    game.programData().customDecalStore->allowed = true;
    game.world().canUseFreeCamera = true;
    game.client().hosting().menuDemoStarted = true;
    content::contentFiles().startList(2);
    auto& downloads = *game.programData().contentDownloadWindow;
    downloads.show("Custom Content", {{1, "a.png", 3, 1, 0}});
    // Emptied right before the call, so the message looked for next can only come from this
    // leaveServer().
    log.clear();
    game.client().leaveServer(game.arguments());
    EXPECT_TRUE(log.has("Leaving server"));
    EXPECT_FALSE(content::contentFiles().listStarted) << "the content state is cleared";
    EXPECT_FALSE(downloads.isOpen) << "the server's offer window goes with it";
    EXPECT_TRUE(downloads.entries.empty());
    EXPECT_FALSE(game.programData().customDecalStore->allowed);
    EXPECT_FALSE(game.world().canUseFreeCamera);
    EXPECT_FALSE(game.client().hosting().menuDemoStarted);
    EXPECT_NE(server(), nullptr) << "the hosted server stays";
    // Still the value set at the top; with a connection the same call would have moved the stage
    // to menu.
    EXPECT_EQ(game.arguments().connectionStage, ConnectionStage::connecting);
}

// Nearly every field is first given a value that differs from its start-up value, so each check
// afterwards shows a real reset. The time of day and the flashlight colour are set for the
// opposite reason, to show that they survive.
TEST_F(LeaveServer, AJoinedGameIsTakenApart) {
    auto& data = game.programData();
    auto& world = game.world();
    auto& own = game.members();
    own.client = std::make_unique<client::Client>("127.0.0.1", server()->port(), 10000, [this] { tickServer(); });
    ASSERT_TRUE(own.client->connected);

    // The world of a game in progress.
    game.arguments().connectionStage = ConnectionStage::inGame;
    // Made before the bricks, the debris and the body, which are all handed this same physics
    // world.
    data.physicsWorld = std::make_shared<simulation::PhysicsWorld>();
    world.worldDecals = std::make_unique<render::WorldDecals>();
    world.buildRegistries();
    world.bricks = std::make_unique<bricks::BrickHolder>(data.physicsWorld, nullptr, nullptr);
    world.brickDebris = std::make_unique<tools::BrickDebris>(data.physicsWorld, nullptr);
    auto type = std::make_shared<simulation::DynamicType>();
    type->serverSideLoad(simulation::DynamicType::cubeModelPath, 0, glm::vec3(1.0f));
    world.netTypes.push_back(type);
    auto body = world.dynamics->createWithID(4, data.physicsWorld, type, btVector3(0, 5, 0), btQuaternion(0, 0, 0, 1));
    // Watches the body without owning it, so it can tell whether leaving dropped the last owner.
    std::weak_ptr<simulation::Dynamic> bodyGone = body;
    world.controlledObjects.push_back(body);
    auto controller = std::make_shared<simulation::PlayerController>();
    controller->target = body;
    world.playerControllers.push_back(controller);
    // The test's own reference has to go, or the body could never expire. The local controller
    // lives on past leaveServer(), so the expiry check also shows that its target no longer keeps
    // the body alive.
    body.reset();
    world.pendingVehicleSaves[4] = {"car.qvv", "abc"};
    world.pendingBrickSaves[1] = {"Saves/a.qvl", "", ""};
    // All four flags are raised together and later checked with one chained "or", so a single flag
    // left standing fails that check.
    data.joinAccepted = data.allTypesReceived = data.challengeReceived = data.loginNotChecked = true;
    data.expectedTypeCount = 1;
    data.acceptedPlayerName = "Ann";
    world.fogStart = 10;
    world.fogEnd = 20;
    world.fogHeight = 30;
    world.waterEnabled = true;
    world.inventory = {1, 2, 3, 4, 5};
    world.canJet = world.canUseFlashlight = false;
    world.walkSpeedFactor = 0.5f;
    world.timeOfDay = 720;
    own.freeCameraOn = own.painting = own.rightButtonTaken = own.flashlightOn = true;
    own.flashlightColorValue = 0.25f;
    own.undoHeldMs = 300;

    log.clear();
    game.client().leaveServer(game.arguments());
    EXPECT_TRUE(log.has("Leaving server"));
    EXPECT_EQ(game.arguments().connectionStage, ConnectionStage::menu);
    EXPECT_EQ(own.client, nullptr);
    EXPECT_EQ(game.client().hosting().hostedServer, nullptr);
    EXPECT_FALSE(world.worldBuilt());
    EXPECT_EQ(world.staticObjects, nullptr);
    EXPECT_EQ(world.vehicles, nullptr);
    EXPECT_EQ(world.bricks, nullptr);
    EXPECT_EQ(world.brickDebris, nullptr);
    EXPECT_EQ(world.worldDecals, nullptr);
    EXPECT_EQ(data.physicsWorld, nullptr);
    EXPECT_TRUE(world.controlledObjects.empty());
    EXPECT_TRUE(world.playerControllers.empty());
    EXPECT_TRUE(bodyGone.expired()) << "the controlled body is released";
    EXPECT_TRUE(world.netTypes.empty());
    EXPECT_TRUE(world.pendingVehicleSaves.empty());
    EXPECT_TRUE(world.pendingBrickSaves.empty());
    EXPECT_FALSE(data.joinAccepted || data.allTypesReceived || data.challengeReceived || data.loginNotChecked);
    EXPECT_EQ(data.expectedTypeCount, 0u);
    EXPECT_EQ(data.acceptedPlayerName, "");
    // The fog was set to 10, 20 and 30 above; 150, 290 and 40 are the start-up values it has to
    // return to, not zeros.
    EXPECT_EQ(world.fogStart, 150);
    EXPECT_EQ(world.fogEnd, 290);
    EXPECT_EQ(world.fogHeight, 40);
    EXPECT_FALSE(world.waterEnabled);
    // An empty inventory slot is -1, so all five slots must hold -1 rather than 0.
    EXPECT_EQ(world.inventory, (std::array<int32_t, 5>{-1, -1, -1, -1, -1}));
    EXPECT_TRUE(world.canJet && world.canUseFlashlight);
    EXPECT_EQ(world.walkSpeedFactor, 1);
    EXPECT_EQ(world.timeOfDay, 720) << "the time of day is kept";
    EXPECT_FALSE(own.freeCameraOn || own.painting || own.rightButtonTaken || own.flashlightOn);
    EXPECT_EQ(own.undoHeldMs, 0);
    EXPECT_EQ(own.flashlightColorValue, 0.25f) << "kept for the whole run";
    EXPECT_FALSE(data.renderContext->mouseLocked);
}

// The windows, the ghost brick, the hot bars, the particles, the weather and the ripples of the
// old game go with it: the menu's next frame draws no chat line.
TEST_F(LeaveServer, NothingOfTheOldGameStaysOverTheMenu) {
    auto& data = game.programData();
    auto& own = game.members();
    own.client = std::make_unique<client::Client>("127.0.0.1", server()->port(), 10000, [this] { tickServer(); });
    ASSERT_TRUE(own.client->connected);
    game.arguments().connectionStage = ConnectionStage::inGame;
    data.chatWindow->open();
    data.chatWindow->addMessage("Bob: hello");
    data.chatWindow->addSuggestion("/help", "help");
    data.playerListWindow->open();
    data.playerListWindow->setPlayers({tools::PlayerListEntry{1, false, 20, "Bob", "", 5}});
    data.wrenchDialog->open();
    data.debugMenu->adminLoggedIn = true;
    data.ghostBrick.shown = true;
    data.selectionBox.state = 2;
    // Pressing a slot changes the selection. After leaving, the selection must be back at -1 and
    // takeChange() must return false, so neither this press nor the reset itself may be left
    // waiting as a change.
    data.brickHotbar->pressSlot(2);
    data.itemHotbar->isOpen = true;
    data.particleSystem->setParticleType(0, {});
    data.particleSystem->instances.push_back({});
    data.particleSystem->liveCount = 1;
    // The weather is set both in the world and in the rain object. Clearing only the rain would
    // not be enough, as a later frame could raise it again from the world's values; the frame run
    // after leaving checks that.
    game.world().weatherKind = 1;
    game.world().weatherIntensity = 1;
    data.rain.rain = 1;
    data.rain.snow = 1;
    data.waterRipples.add({0, 0}, 1, 1, 0);
    // One frame has to be drawn first: ImGui knows a window by name only after it has been
    // submitted once.
    game.runFrames(1, 16.0f);
    ImGuiWindow* chat = ImGui::FindWindowByName("Chat Window");
    ASSERT_NE(chat, nullptr);
    // Active tells whether the window was submitted in the latest frame. ImGui keeps the window
    // object afterwards, so the same pointer can be asked again once the menu has drawn a frame.
    EXPECT_TRUE(chat->Active) << "drawn in game";

    game.client().leaveServer(game.arguments());
    EXPECT_FALSE(data.chatWindow->isOpen);
    EXPECT_TRUE(data.chatWindow->suggestions.empty());
    // Copied into a vector so that it can be compared as a whole. The line survives because
    // inMenuDemo was not set here; with it set, leaving empties the messages.
    EXPECT_EQ(std::vector<std::string>(data.chatWindow->messages.begin(), data.chatWindow->messages.end()),
              std::vector<std::string>{"Bob: hello"})
        << "only the menu demo's lines go";
    EXPECT_FALSE(data.playerListWindow->isOpen);
    EXPECT_TRUE(data.playerListWindow->players.empty());
    EXPECT_FALSE(data.wrenchDialog->isOpen);
    EXPECT_FALSE(data.debugMenu->adminLoggedIn);
    EXPECT_FALSE(data.ghostBrick.shown);
    EXPECT_EQ(data.selectionBox.state, 0);
    EXPECT_EQ(data.brickHotbar->selected, -1);
    EXPECT_FALSE(data.brickHotbar->takeChange()) << "no change left pending";
    EXPECT_FALSE(data.itemHotbar->isOpen);
    EXPECT_FALSE(data.itemHotbar->takeChange());
    EXPECT_TRUE(data.particleSystem->particleTypes.empty());
    EXPECT_EQ(data.particleSystem->liveCount, 0u);
    EXPECT_EQ(data.rain.rain, 0.0f);
    EXPECT_EQ(data.rain.snow, 0.0f);
    EXPECT_TRUE(data.waterRipples.ripples.empty());

    // Leaving draws nothing itself, so a new frame is needed before Active can turn false.
    game.runFrames(1, 16.0f);
    EXPECT_FALSE(chat->Active) << "the menu draws no chat line";
    EXPECT_EQ(data.rain.rain, 0.0f) << "no weather left to bring it back";
}

// The server going away mid-game, whatever window is up: the menu comes back with the
// Disconnected popup over it, and the frames after it go on. The popup and the menu window
// appear in one frame; the menu must not ask for the focus a newly shown modal holds.
TEST_F(LeaveServer, TheServerGoingAwayShowsTheDisconnectedPopup) {
    struct Case {
        char const* what;
        std::function<void(ClientProgramData&)> open;
        // Empty means that the case types nothing and skips the keyboard check.
        char const* typed = "";
    };
    std::vector<Case> const cases = {
        {"chat typed in",
         [](ClientProgramData& data) {
             data.chatWindow->open();
             data.chatWindow->startTyping();
         },
         "hello"},
        {"escape menu", [](ClientProgramData& data) { data.escapeMenu->open(); }},
        {"player list", [](ClientProgramData& data) { data.playerListWindow->open(); }},
    };
    auto& data = game.programData();
    auto& own = game.members();
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        // In the first round the server from SetUp is still valid and is kept. Later rounds find
        // none, because the round before destroyed it, and get a new one.
        hostServer();
        ASSERT_TRUE(server() && server()->started()) << log.dump();
        // Its goodbye is pumped only while the server is still there.
        own.client = std::make_unique<client::Client>("127.0.0.1", server()->port(), 10000, [this] {
            if (server())
                tickServer();
        });
        ASSERT_TRUE(own.client->connected);
        game.arguments().connectionStage = ConnectionStage::inGame;
        c.open(data);
        // Lets the window appear and take the focus before any characters are sent to it.
        game.runFrames(3, 16.0f);
        if (*c.typed) {
            // ImGui only queues these characters; the frames that follow deliver them to whichever
            // text field is active, so finding them in the chat proves that it held the keyboard.
            ImGui::GetIO().AddInputCharactersUTF8(c.typed);
            game.runFrames(2, 16.0f);
            ASSERT_EQ(data.chatWindow->typedText(), c.typed) << "the chat's text field has the keyboard";
        }
        ASSERT_FALSE(data.mainMenu->isOpen) << "in game";

        // Destroys the server while the client is still joined. Frames then run until the client
        // notices and sets a non-zero reason, for at most 30 seconds.
        game.client().hosting().hostedServer.reset();
        ASSERT_TRUE(game.runFramesUntil([&] { return data.mainMenu->disconnectReason != 0; }, 16.0f, 30s));
        ImGuiWindow* popup = ImGui::FindWindowByName("Disconnected");
        ASSERT_NE(popup, nullptr);
        EXPECT_TRUE(popup->Active) << "shown in the frame the connection ended";
        // Gets back the number of frames that ran, so 10 means that the loop was not cut short
        // while the popup was up.
        EXPECT_EQ(game.runFrames(10, 16.0f), 10);
        EXPECT_TRUE(popup->Active);
        EXPECT_TRUE(data.mainMenu->isOpen);
        EXPECT_FALSE(own.client);
        // A reason left over would satisfy the wait in the next round at once, before that round's
        // server loss was noticed. The two frames let the popup close.
        data.mainMenu->disconnectReason = 0;
        game.runFrames(2, 16.0f);
    }
}

// Leaving the menu demo also forgets its chat lines.
TEST_F(LeaveServer, TheMenuDemosChatLinesGoWithIt) {
    auto& data = game.programData();
    game.members().client =
        std::make_unique<client::Client>("127.0.0.1", server()->port(), 10000, [this] { tickServer(); });
    ASSERT_TRUE(game.members().client->connected);
    // This flag makes the difference: the same call on an ordinary joined game keeps the chat
    // messages.
    data.inMenuDemo = true;
    data.chatWindow->addMessage("Demo: hi");
    game.client().leaveServer(game.arguments());
    EXPECT_TRUE(data.chatWindow->messages.empty());
}

// Shutting down while joined leaves the game first: the world that only leaving deletes goes too.
TEST_F(LeaveServer, ShuttingDownLeavesAJoinedGameFirst) {
    auto& own = game.members();
    own.client = std::make_unique<client::Client>("127.0.0.1", server()->port(), 10000, [this] { tickServer(); });
    ASSERT_TRUE(own.client->connected);
    game.arguments().connectionStage = ConnectionStage::inGame;
    game.programData().physicsWorld = std::make_shared<simulation::PhysicsWorld>();
    game.world().buildRegistries();
    game.world().bricks = std::make_unique<bricks::BrickHolder>(game.programData().physicsWorld, nullptr, nullptr);
    // Holds no ownership, so it expires only if shutting down releases every owner of the physics
    // world, the brick holder included.
    std::weak_ptr<simulation::PhysicsWorld> physics = game.programData().physicsWorld;
    log.clear();
    game.endClient();
    EXPECT_TRUE(log.has("Leaving server")) << log.dump();
    EXPECT_EQ(game.arguments().connectionStage, ConnectionStage::menu);
    EXPECT_TRUE(physics.expired());
}

// The terrain the server names by its "terrain.txt": loaded once per path, removed by an empty
// path, never read from outside the game folder.
TEST_F(LeaveServer, TerrainFollowsTheNamedDescriptor) {
    auto& world = game.world();
    auto& own = game.members();
    log.clear();
    // The folder is created but no terrain.txt is put in it, so loading fails on a path that does
    // lie inside the game folder.
    world.terrainPath = "Add-ons/Terrain_Empty/terrain.txt";
    std::filesystem::create_directories(game.folder() / "Add-ons/Terrain_Empty");
    game.client().loadTerrain();
    game.client().loadTerrain();
    // Two loads but one error: a path that failed is remembered like one that loaded and is not
    // tried again.
    auto errors = log.errors();
    ASSERT_EQ(errors.size(), 1u) << log.dump();
    // rfind with position 0 can match only at the very start, so this is a "starts with" test. The
    // reason in the middle of the message is left open, and the next check covers its ending.
    EXPECT_EQ(errors[0].rfind("Couldn't load the server's terrain: ", 0), 0u) << errors[0];
    EXPECT_NE(errors[0].find(", the ground here won't match theirs"), std::string::npos) << errors[0];
    EXPECT_EQ(own.terrain, nullptr);

    // One path climbs out with "..", the other is absolute. Both are refused with the same
    // message, yet each is still recorded as the loaded path.
    for (std::string outside : {"../x", "/etc/passwd"}) {
        log.clear();
        world.terrainPath = outside;
        game.client().loadTerrain();
        EXPECT_EQ(own.terrain, nullptr) << outside;
        EXPECT_EQ(own.loadedTerrainPath, outside);
        EXPECT_TRUE(log.has("Couldn't load the server's terrain: " + outside +
                            " isn't inside the game folder, the ground here won't match theirs"))
            << log.dump();
    }
    world.terrainPath = "";
    game.client().loadTerrain();
    EXPECT_EQ(own.loadedTerrainPath, "");
}

// A terrain that loads is drawn: its terrain renderer, and the grass renderer only when it has
// grass; another name replaces both and an empty one removes them.
TEST_F(LeaveServer, ALoadedTerrainGetsItsRenderers) {
    if (!std::filesystem::exists(test::realHeightmap()))
        GTEST_SKIP() << "no test data at " << test::realHeightmap();
    auto& world = game.world();
    ClientProgramData& data = game.programData();
    // The two terrains differ in this grass line, which decides whether a grass renderer is made.
    auto const ground = test::makeTestTerrain("Grassy", "grass 1\n");
    ASSERT_NE(ground, nullptr);
    ASSERT_NE(test::makeTestTerrain("Bare", ""), nullptr);
    // The ghost brick, placed on row 0 where that ground is high, is lifted out of it.
    tools::GhostBrick& ghost = data.ghostBrick;
    // Starting from INT_MIN lets the first position tried win, whatever its row.
    int highX = 0, highZ = 0, aboveGround = INT_MIN;
    // Steps of 4 from 0 to 252 give 64 by 64 positions. The strict comparison keeps the first of
    // several equally high ones.
    for (int x = 0; x < 256; x += 4)
        for (int z = 0; z < 256; z += 4) {
            int row = ground->lowestBrickY(x, z, ghost.brick.xExtent(), ghost.brick.zExtent());
            if (row > aboveGround)
                std::tie(highX, highZ, aboveGround) = std::tuple(x, z, row);
        }
    // With the ground at row 0 or below, a brick on row 0 would not need lifting and the check on
    // its height would prove nothing.
    ASSERT_GT(aboveGround, 0);
    ghost.placed = true;
    ghost.brick.x = highX;
    ghost.brick.z = highZ;
    ghost.brick.y = 0;
    world.terrainPath = "Add-ons/Grassy/terrain.txt";
    game.client().loadTerrain();
    ASSERT_NE(game.members().terrain, nullptr) << log.dump();
    EXPECT_NE(data.terrainRenderer, nullptr);
    EXPECT_NE(data.grassRenderer, nullptr);
    EXPECT_EQ(ghost.terrain.get(), game.members().terrain.get());
    // The expected row was worked out from the test's own terrain object, so this also shows that
    // the terrain read from the file has the same height there.
    EXPECT_EQ(ghost.brick.y, aboveGround);
    world.terrainPath = "Add-ons/Bare/terrain.txt";
    game.client().loadTerrain();
    EXPECT_NE(data.terrainRenderer, nullptr);
    // The grass renderer of the terrain before must be dropped here, not merely left uncreated.
    EXPECT_EQ(data.grassRenderer, nullptr);
    EXPECT_EQ(ghost.terrain.get(), game.members().terrain.get()) << "the new terrain, not the one it replaced";
    world.terrainPath = "";
    game.client().loadTerrain();
    EXPECT_EQ(data.terrainRenderer, nullptr);
    EXPECT_EQ(data.grassRenderer, nullptr);
    // The ghost brick has to let go of the terrain as well, or it would go on using ground that
    // the game has removed.
    EXPECT_EQ(ghost.terrain.get(), nullptr);
}

} // namespace
} // namespace qvl::client
