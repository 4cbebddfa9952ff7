// Joining a server, in the client's own process, against a plain ENet host that the test plays
// the server with: the join request's bytes, connecting, and the join's stages. Needs a display:
// run under xvfb-run with LIBGL_ALWAYS_SOFTWARE=1.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <SDL2/SDL.h>
#include <btBulletDynamicsCommon.h>
#include <enet/enet.h>
#include <gtest/gtest.h>

#include "bricks/BrickHolder.h"
#include "client/Client.h"
#include "client/LoopClient.h"
#include "core/SettingManager.h"
#include "graphics/RenderContext.h"
#include "online/ServerLinks.h"
#include "render/InstancedBrickRenderer.h"
#include "render/WorldDecals.h"
#include "simulation/PhysicsWorld.h"
#include "simulation/SimObject.h"
#include "support/InProcessClient.h"
#include "support/InterfaceDriver.h"
#include "support/LogCapture.h"
#include "support/Messages.h"
#include "support/PlainHost.h"
#include "support/PrivateDisplay.h"
#include "support/TestSupport.h"
#include "tools/BrickDebris.h"
#include "tools/PaintMenu.h"
#include "ui/ChatWindow.h"
#include "ui/EscapeMenu.h"
#include "ui/JoinProblemWindow.h"
#include "ui/LoginWindow.h"
#include "ui/MainMenu.h"
#include "ui/ServerBrowser.h"
#include "ui/UserInterface.h"

namespace qvl::client {
namespace {

using test::PlainHost;

using namespace std::chrono_literals;

std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (int value : values)
        out += static_cast<char>(value);
    return out;
}

std::string text(std::string const& value) { return static_cast<char>(value.size()) + value; }

constexpr char const* identity = "127.0.0.1:8765";
constexpr char const* nonce = "00112233445566778899aabbccddeeff";

class Joining : public ::testing::Test {
protected:
    void start(std::vector<test::GameSetting> state = {}) {
        game = std::make_unique<test::InProcessClient>(test::ClientProfile::low, std::vector<test::GameSetting>{},
                                                       std::move(state));
        ASSERT_TRUE(game->started()) << log.dump();
        server = std::make_unique<PlainHost>();
        ASSERT_NE(server->host, nullptr);
        game->client().join().secondsSince1970 = [] { return int64_t{1700000000}; };
        game->client().join().joinTicks = [this] { return ticks; };
    }
    LoopClient& client() { return game->client(); }
    ClientProgramData& data() { return game->programData(); }
    LoopClient::Own& own() { return game->members(); }
    ConnectionStage stage() { return game->arguments().connectionStage; }

    void connect(std::string const& name, std::string const& password, bool menuDemo = false) {
        int connections = server->connections;
        server->whileServing([&] {
            client().join().connectToServer("127.0.0.1", static_cast<unsigned>(server->port), name, password,
                                            game->arguments(), game->settings(), menuDemo);
        });
        awaitConnection(connections);
    }
    // The host sees a connection once the client's acknowledgement arrives, which the client's
    // network thread sends before a frame takes the connection: both are awaited.
    void awaitConnection(int before) {
        game->runFramesUntil(
            [&] {
                server->service(5);
                return server->connections != before && !client().join().connectingInFrames;
            },
            5.0f);
        ASSERT_GT(server->connections, before);
    }
    // The server introduces itself; frames run until it holds the three join requests.
    void introduce() {
        server->send(qvl::test::message(ServerPacketId::joinChallenge) + text(identity) + text(nonce), 0);
        game->runFramesUntil(
            [&] {
                server->service(5);
                return server->received.size() >= 3;
            },
            5.0f);
        ASSERT_EQ(server->received.size(), 3u);
    }
    void step() { client().join().advanceJoin(game->arguments(), game->settings()); }
    // Lets what the client sent arrive.
    void settle() {
        for (int pass = 0; pass < 40; pass++) {
            game->runFrames(1, 5.0f);
            server->service(5);
        }
    }

    test::LogCapture log;
    // Made before the client when a test works its windows through the real pointer; it goes
    // only after the client shut SDL down.
    std::unique_ptr<test::PrivateDisplay> screen;
    std::unique_ptr<test::InProcessClient> game;
    std::unique_ptr<PlainHost> server;
    uint32_t ticks = 1000;
};

TEST_F(Joining, RequestBytes) {
    start();
    auto& state = *data().stateFile;
    game->settings()->addString("appearance/face", "f", true, "");
    game->settings()->addString("appearance/shirt", "s", true, "");
    game->settings()->addFloat("appearance/hatscale", 1.0f, true, "", 0.5f, 1.5f);
    game->settings()->addColor("appearance/hatcolor", glm::vec4(1, 1, 1, 1), true, "");
    game->settings()->addColor("appearance/colors/Torso", glm::vec4(0.5f, 1, 0, 1), true, "");
    data().paintMenu->color = {1, 0, 0, 1};
    data().paintMenu->material = 3;

    connect("Ann", "pw");
    introduce();
    EXPECT_EQ(server->received[0].bytes, qvl::test::message(RequestId::applyConnectionRequest,
                                                            bytes({0x42, 0x03, 'A', 'n', 'n', 0x02, 'p', 'w', 0x00})));
    EXPECT_EQ(server->received[1].bytes,
              qvl::test::message(RequestId::appearanceChoice,
                                 bytes({0x01, 0x66, 0x01, 0x73, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0x64,
                                        0x01, 0x05, 0x54, 0x6F, 0x72, 0x73, 0x6F, 0x80, 0xFF, 0x00})));
    EXPECT_EQ(server->received[2].bytes,
              qvl::test::message(RequestId::paintChoice, bytes({0xFF, 0x00, 0x00, 0xFF, 0x03})));
    for (auto const& request : server->received)
        EXPECT_EQ(request.channel, 0u);
    EXPECT_EQ(client().join().joinPassword, "") << "the join password lives only until request 1";
    EXPECT_FALSE(client().join().awaitingIntroduction);

    // A logged-in player proves the account to this server and this connection.
    state.addInt("account/userid", 42, true, "", 0, 2147483647);
    state.addInt("account/keyid", 7, true, "", 0, 2147483647);
    state.addString("account/playingkey", "playing-key-1", true, "");
    connect("Ann", "");
    introduce();
    std::string const& withAccount = server->received[0].bytes;
    ASSERT_EQ(withAccount.size(), 89u);
    EXPECT_EQ(withAccount.substr(0, 8),
              qvl::test::message(RequestId::applyConnectionRequest, bytes({0x42, 0x03, 'A', 'n', 'n', 0x00, 0x01})));
    EXPECT_EQ(withAccount.substr(8, 16), bytes({42, 0, 0, 0, 7, 0, 0, 0, 0x00, 0xF1, 0x53, 0x65, 0, 0, 0, 0}))
        << "user id, key id, the time 1700000000";
    EXPECT_EQ(withAccount.substr(24), text("6b3360fbc128874306e5d6a2f434934723eb8033ac5ae02cab5a3dbe615929be"));

    // Joining as a guest sends no account part, once.
    client().join().joinAsGuest = true;
    connect("Ann", "");
    introduce();
    EXPECT_EQ(server->received[0].bytes,
              qvl::test::message(RequestId::applyConnectionRequest, bytes({0x42, 0x03, 'A', 'n', 'n', 0x00, 0x00})));
    EXPECT_FALSE(client().join().joinAsGuest);

    // User id 0 is no account, even with a playing key.
    state.addInt("account/userid", 0, true, "", 0, 2147483647);
    connect("Ann", "");
    introduce();
    EXPECT_EQ(server->received[0].bytes,
              qvl::test::message(RequestId::applyConnectionRequest, bytes({0x42, 0x03, 'A', 'n', 'n', 0x00, 0x00})));

    // A name and a password of 300 bytes go as their first 255.
    std::string const longName(300, 'n'), longPassword(300, 'p');
    connect(longName, longPassword);
    introduce();
    EXPECT_EQ(server->received[0].bytes, qvl::test::message(RequestId::applyConnectionRequest, bytes({0x42})) +
                                             text(longName.substr(0, 255)) + text(longPassword.substr(0, 255)) +
                                             bytes({0x00}));
}

TEST_F(Joining, ConnectingRemembersTheServer) {
    start();
    connect("Ann", "pw");
    EXPECT_TRUE(log.has("Attempting connection to 127.0.0.1:" + std::to_string(server->port))) << log.dump();
    EXPECT_EQ(data().mainMenu->getConnectionNote(), "Connecting to server...");
    EXPECT_EQ(stage(), ConnectionStage::connecting);
    EXPECT_TRUE(client().join().awaitingIntroduction);
    auto statePath = game->folder() / "Config/state.txt";
    EXPECT_EQ(std::filesystem::status(statePath).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    SettingManager written(statePath.string());
    EXPECT_EQ(written.getString("network/username"), "Ann");
    EXPECT_EQ(written.getString("network/lastip"), "127.0.0.1");
    EXPECT_EQ(written.getInt("network/lastport"), server->port);

    // The menu demo's join leaves the state file and the note alone.
    std::string stateBefore = test::readFile(statePath);
    data().mainMenu->setConnectionNote("");
    connect("Menu", "", true);
    ASSERT_NE(own().client, nullptr);
    EXPECT_TRUE(data().inMenuDemo);
    EXPECT_EQ(test::readFile(statePath), stateBefore);
    EXPECT_EQ(data().mainMenu->getConnectionNote(), "");

    // Nothing listens on a port of a host that is gone: a failed demo join leaves no note, a
    // failed join says so.
    int gonePort = server->port;
    server.reset();
    client().join().connectToServer("127.0.0.1", static_cast<unsigned>(gonePort), "Menu", "", game->arguments(),
                                    game->settings(), true);
    EXPECT_EQ(own().client, nullptr);
    EXPECT_EQ(data().mainMenu->getConnectionNote(), "");
    EXPECT_FALSE(data().inMenuDemo);
    client().join().connectToServer("127.0.0.1", static_cast<unsigned>(gonePort), "Ann", "", game->arguments(),
                                    game->settings(), false);
    EXPECT_TRUE(game->runFramesUntil([&] { return !own().client; }));
    EXPECT_EQ(stage(), ConnectionStage::menu);
    EXPECT_EQ(data().mainMenu->getConnectionNote(), "Could not connect");
}

// Nothing answers at the port: the menu says at once that the game is connecting, the frames go
// on while it waits (the window answers), and after five seconds it says that it gave up.
TEST_F(Joining, AJoinThatNobodyAnswersSaysSoWithoutHoldingTheFrames) {
    start();
    int const silentPort = test::freeLoopbackPort();
    test::InterfaceDriver driver(*game);
    auto const asked = std::chrono::steady_clock::now();
    client().join().connectToServer("127.0.0.1", static_cast<unsigned>(silentPort), "Ann", "", game->arguments(),
                                    game->settings(), false);
    EXPECT_EQ(data().mainMenu->getConnectionNote(), "Connecting to server...");
    EXPECT_EQ(stage(), ConnectionStage::connecting);
    driver.frames(2);
    EXPECT_TRUE(driver.drawnText("Connecting to server..."));

    int frames = 0;
    EXPECT_TRUE(game->runFramesUntil([&] {
        frames++;
        return !own().client;
    }));
    EXPECT_GT(frames, 10) << "frames ran while the game waited";
    EXPECT_GE(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(client::Client::connectWaitMs));
    EXPECT_EQ(stage(), ConnectionStage::menu);
    EXPECT_EQ(data().mainMenu->getConnectionNote(), "Could not connect");
    driver.frames(2);
    EXPECT_TRUE(driver.drawnText("Could not connect"));
    EXPECT_TRUE(log.has("Could not connect!")) << log.dump();
}

TEST_F(Joining, ASilentServerIsGivenUpAfter15Seconds) {
    start();
    connect("Ann", "");
    ticks = 1000 + 15000;
    step();
    EXPECT_NE(own().client, nullptr) << "15000 ms is still waiting";
    ticks = 1000 + 15001;
    server->whileServing([&] { step(); });
    EXPECT_TRUE(log.has("The server never introduced itself, giving up on it"));
    EXPECT_EQ(own().client, nullptr);
    EXPECT_EQ(stage(), ConnectionStage::menu);
    EXPECT_EQ(data().mainMenu->getConnectionNote(), "The server didn't answer");

    // The tick count wraps: a connection made just before the wrap is not given up after it.
    ticks = 0xFFFFFF00u;
    connect("Ann", "");
    ticks = 0x100;
    step();
    EXPECT_NE(own().client, nullptr);
}

TEST_F(Joining, StagesBuildTheWorld) {
    start();
    connect("Ann", "");
    introduce();
    // An introduction when the request already went sends nothing more.
    data().challengeReceived = true;
    step();
    settle();
    EXPECT_EQ(server->received.size(), 3u);

    // An acceptance without a name keeps the join's name.
    data().joinAccepted = true;
    step();
    EXPECT_EQ(client().join().playerName, "Ann");
    ASSERT_NE(data().physicsWorld, nullptr);
    EXPECT_NE(game->world().worldDecals, nullptr);
    EXPECT_EQ(stage(), ConnectionStage::loading);
    EXPECT_FALSE(data().joinAccepted) << "the event is taken";

    game->settings()->addFloat("graphics/brickdebrisseconds", 7.0f, true, "", 0, 15);
    data().allTypesReceived = true;
    step();
    EXPECT_EQ(stage(), ConnectionStage::inGame);
    EXPECT_TRUE(game->world().worldBuilt());
    ASSERT_NE(game->world().bricks, nullptr);
    EXPECT_EQ(game->world().bricks->getWorld(), data().physicsWorld.get());
    EXPECT_EQ(data().brickRenderer->brickHolder, game->world().bricks.get());
    ASSERT_NE(game->world().brickDebris, nullptr);
    EXPECT_EQ(game->world().brickDebris->getLifetime(), 7.0f);
    EXPECT_TRUE(data().chatWindow->isOpen);
    EXPECT_TRUE(data().renderContext->mouseLocked);
    EXPECT_EQ(data().mainMenu->getConnectionNote(), "");
    // A brick the server adds and then removes breaking apart (packet 18 with bit 0) falls as a
    // piece in the client's own physics world, and the next frames age it and draw it.
    int bodies = data().physicsWorld->dynamicsWorld->getNumCollisionObjects();
    // Id 7 at (0, 10, 0), 2 x 3 x 4, angle 0, red, colliding, basic, no print.
    server->send(qvl::test::message(ServerPacketId::addBricks, bytes({1, 0, 7, 0,    0, 0, 0,    0, 10, 0, 0, 0, 2,
                                                                      3, 4, 0, 0xFF, 0, 0, 0xFF, 1, 0,  0, 0, 0})),
                 0);
    game->runFramesUntil(
        [&] {
            server->service(5);
            return game->world().bricks->find(7) != nullptr;
        },
        5.0f);
    ASSERT_NE(game->world().bricks->find(7), nullptr);
    EXPECT_TRUE(game->world().brickDebris->pieces.empty());
    server->send(qvl::test::message(ServerPacketId::removeBricks, bytes({1, 0, 1, 7, 0, 0, 0})), 0);
    settle();
    EXPECT_EQ(game->world().bricks->find(7), nullptr);
    ASSERT_EQ(game->world().brickDebris->pieces.size(), 1u);
    EXPECT_EQ(data().physicsWorld->dynamicsWorld->getNumCollisionObjects(), bodies + 1);
    EXPECT_GT(game->world().brickDebris->pieces[0].ageMs, 0.0f);
    EXPECT_EQ(game->world().brickDebris->pieces[0].brick.width, 2);
    // A frame draws the piece: one brick draw more than a frame once it has gone.
    int draws = 0;
    data().brickRenderer->drawObserver = [&] { draws++; };
    game->runFrames(1, 5.0f);
    int const withPiece = draws;
    game->world().brickDebris->setLifetime(0.0f);
    EXPECT_TRUE(game->world().brickDebris->pieces.empty());
    EXPECT_EQ(data().physicsWorld->dynamicsWorld->getNumCollisionObjects(), bodies);
    draws = 0;
    game->runFrames(1, 5.0f);
    EXPECT_GT(withPiece, draws);
    data().brickRenderer->drawObserver = nullptr;
    ASSERT_EQ(server->received.size(), 4u);
    EXPECT_EQ(server->received[3].bytes, qvl::test::message(RequestId::clientFinishedLoading));
    EXPECT_EQ(server->received[3].channel, 2u);

    // A second acceptance in game and a second end of the types change nothing.
    auto physics = data().physicsWorld;
    auto* store = game->world().bricks.get();
    data().joinAccepted = true;
    data().acceptedPlayerName = "Other";
    step();
    data().allTypesReceived = true;
    step();
    EXPECT_EQ(data().physicsWorld, physics);
    EXPECT_EQ(stage(), ConnectionStage::inGame);
    EXPECT_EQ(client().join().playerName, "Ann");
    EXPECT_EQ(game->world().bricks.get(), store);
    settle();
    EXPECT_EQ(server->received.size(), 4u) << "no second request 2";
}

TEST_F(Joining, AcceptanceAndAllTypesInOneFrame) {
    start();
    connect("Ann", "");
    introduce();
    data().joinAccepted = true;
    data().acceptedPlayerName = "Guest_Ann";
    data().allTypesReceived = true;
    step();
    EXPECT_EQ(stage(), ConnectionStage::inGame);
    EXPECT_EQ(client().join().playerName, "Guest_Ann");
    ASSERT_NE(game->world().bricks, nullptr);
    EXPECT_EQ(game->world().bricks->getWorld(), data().physicsWorld.get());
}

TEST_F(Joining, TheMenuDemoReachesTheGameWithoutWindowsOrMouseLock) {
    start();
    connect("Menu", "", true);
    introduce();
    data().joinAccepted = data().allTypesReceived = true;
    step();
    EXPECT_EQ(stage(), ConnectionStage::inGame);
    EXPECT_FALSE(data().chatWindow->isOpen);
    EXPECT_FALSE(data().renderContext->mouseLocked);
}

// A server without object types announces none and sends no type: the end of its join data (the
// word on players' own images on channel 0, after the content offer) ends the loading. The same
// word ahead of the offer (the acceptance's) or on the
// events channel (a script changing it) does not.
TEST_F(Joining, AServerWithoutObjectTypesEndsTheLoadingWithItsJoinData) {
    start();
    connect("Ann", "");
    introduce();
    auto requestsOfType = [&](int type) {
        return std::count_if(server->received.begin(), server->received.end(),
                             [&](auto const& request) { return request.bytes[0] == static_cast<char>(type); });
    };
    std::string const imagesAllowed = qvl::test::message(ServerPacketId::customDecalUpdate, bytes({0, 1}));
    server->send(qvl::test::message(ServerPacketId::acceptConnection, bytes({1, 0, 0, 0, 0, 0})), 0);
    server->send(imagesAllowed, 0);
    settle();
    ASSERT_EQ(stage(), ConnectionStage::loading) << log.dump();
    EXPECT_EQ(data().expectedTypeCount, 0u);

    server->send(qvl::test::message(ServerPacketId::serverFileList, bytes({0, 0, 0, 0, 0})), 0);
    settle();
    ASSERT_EQ(requestsOfType(31), 1) << "the empty offer is answered";
    server->send(imagesAllowed, 2);
    settle();
    EXPECT_EQ(stage(), ConnectionStage::loading) << "the events channel's word is no join data";
    EXPECT_EQ(requestsOfType(2), 0);

    server->send(qvl::test::message(ServerPacketId::brickPrintTypes, bytes({0, 0})), 0);
    server->send(imagesAllowed, 0);
    settle();
    EXPECT_EQ(stage(), ConnectionStage::inGame) << log.dump();
    EXPECT_TRUE(game->world().worldBuilt());
    ASSERT_EQ(requestsOfType(2), 1);
    EXPECT_FALSE(log.has("Discarding held packet")) << log.dump();
    server->send(imagesAllowed, 0);
    settle();
    EXPECT_EQ(requestsOfType(2), 1) << "loading ends once";
}

TEST_F(Joining, AConnectionThatEndedBuildsNothing) {
    start();
    connect("Ann", "");
    introduce();
    // The connection went in this frame; its acceptance and types are still raised.
    server->whileServing([&] { own().client.reset(); });
    data().joinAccepted = data().allTypesReceived = true;
    step();
    EXPECT_EQ(data().physicsWorld, nullptr);
    EXPECT_FALSE(game->world().worldBuilt());
    EXPECT_EQ(stage(), ConnectionStage::connecting);
    EXPECT_TRUE(log.has("Ignoring a join acceptance outside the join")) << log.dump();
}

TEST_F(Joining, AnswersToTheJoinProblem) {
    start({{"account/userid", 42}, {"account/keyid", 7}, {"account/playingkey", std::string("playing-key-1")}});
    connect("Ann", "pw");
    std::string const address = "127.0.0.1:" + std::to_string(server->port);
    auto& dialog = *data().joinProblemWindow;

    data().loginNotChecked = true;
    step();
    EXPECT_TRUE(dialog.isOpen);
    EXPECT_EQ(dialog.message, "That server couldn't check your login.");
    EXPECT_EQ(dialog.server, address);

    struct Answer {
        char const* name;
        bool ui::JoinProblemWindow::*choice;
    };
    for (Answer answer :
         {Answer{"retry", &ui::JoinProblemWindow::retryChosen}, Answer{"guest", &ui::JoinProblemWindow::guestChosen}}) {
        int connections = server->connections;
        log.clear();
        dialog.*answer.choice = true;
        server->whileServing([&] { step(); });
        awaitConnection(connections);
        EXPECT_EQ(server->connections, connections + 1) << answer.name << " joins again at once";
        EXPECT_TRUE(log.has("Attempting connection to " + address)) << answer.name;
        EXPECT_EQ(client().join().joinName, "Ann") << answer.name;
        EXPECT_EQ(client().join().joinPassword, "pw") << answer.name;
        introduce();
        bool guest = answer.choice == &ui::JoinProblemWindow::guestChosen;
        EXPECT_EQ(log.has("Joining 127.0.0.1 as a guest instead"), guest);
        EXPECT_EQ(server->received[0].bytes.size(), guest ? 10u : 91u) << answer.name << " (with the password)";
    }

    // Logging in again waits while the login window is open, and is dropped once it closes.
    dialog.logInAgainChosen = true;
    step();
    EXPECT_TRUE(client().join().joinAgain);
    EXPECT_TRUE(data().loginWindow->isOpen);
    EXPECT_EQ(data().loginWindow->note, "Log in to join " + address + ".");
    EXPECT_EQ(data().stateFile->getPreference("account/playingkey"), nullptr) << "logged out";
    step();
    EXPECT_TRUE(client().join().joinAgain);
    data().loginWindow->close();
    data().mainMenu->setConnectionNote("Waiting for a login");
    step();
    EXPECT_FALSE(client().join().joinAgain);
    EXPECT_EQ(data().mainMenu->getConnectionNote(), "");
}

// A link from outside joins in the frame that takes it, through the server browser; one that is
// no server link is reported at the menu and joins nothing.
TEST_F(Joining, ALinkFromOutsideJoinsInTheSameFrame) {
    start();
    online::queueServerLink("qvl://user@host");
    game->runFrames(1, 5.0f);
    EXPECT_EQ(data().userInterface->popupText, "qvl://user@host isn't a server the game can join.");
    EXPECT_EQ(own().client, nullptr);
    data().userInterface->popupText.clear();

    std::string const link = "qvl://127.0.0.1:" + std::to_string(server->port);
    online::queueServerLink(link);
    int connections = server->connections;
    server->whileServing([&] { game->runFrames(1, 5.0f); });
    awaitConnection(connections);
    EXPECT_TRUE(log.has("Joining " + link + " from outside the game")) << log.dump();
    ASSERT_NE(own().client, nullptr);
    EXPECT_EQ(client().join().serverAddress, "127.0.0.1:" + std::to_string(server->port));
    EXPECT_TRUE(data().serverBrowser->isOpen);
    EXPECT_FALSE(data().serverBrowser->joinRequested);
}

// A button of the question, by its label: keyboard navigation, which finds other controls, does
// not reach the question's.
void clickLabel(test::InterfaceDriver& driver, std::string const& label) {
    test::InterfaceDriver::Text const* text = driver.findText(label);
    ASSERT_NE(text, nullptr) << label;
    driver.clickAt(ImVec2(text->position.x + 4, text->position.y + 6));
}

// Any program on the machine can hand the game a link: in a game, the player is asked first, under
// a title he can read, and leaves only when he says yes, answering through the question's buttons.
TEST_F(Joining, ALinkFromOutsideAsksBeforeTakingThePlayerOutOfAGame) {
    screen = std::make_unique<test::PrivateDisplay>();
    ASSERT_TRUE(screen->ready());
    start();
    connect("Ann", "");
    std::string const first = "127.0.0.1:" + std::to_string(server->port);
    ASSERT_EQ(client().join().serverAddress, first);
    PlainHost other;
    ASSERT_NE(other.host, nullptr);
    std::string const link = "qvl://127.0.0.1:" + std::to_string(other.port);
    std::string const question = "Join 127.0.0.1:" + std::to_string(other.port) + "? You will leave this server.";
    test::InterfaceDriver driver(*game);

    for (std::string const answer : {"No", "Yes"}) {
        SCOPED_TRACE(answer);
        online::queueServerLink(link);
        other.whileServing([&] { driver.frames(2); });
        EXPECT_TRUE(driver.drawnText(question)) << log.dump();
        EXPECT_TRUE(driver.drawnText("Join another server?"));
        EXPECT_FALSE(driver.drawnText("QuestionPopup"));
        EXPECT_EQ(client().join().serverAddress, first) << "nothing happens before the answer";
        EXPECT_EQ(other.connections, 0);
        other.whileServing([&] {
            clickLabel(driver, answer);
            driver.frames(2);
        });
        EXPECT_FALSE(driver.drawnText(question));
        if (answer == "No") {
            EXPECT_EQ(client().join().serverAddress, first);
            EXPECT_TRUE(log.has("Staying in the game rather than joining " + link)) << log.dump();
            EXPECT_FALSE(log.has("Joining " + link + " from outside the game"));
        }
    }
    EXPECT_TRUE(log.has("Joining " + link + " from outside the game")) << log.dump();
    EXPECT_EQ(client().join().serverAddress, "127.0.0.1:" + std::to_string(other.port));
    game->runFramesUntil(
        [&] {
            other.service(5);
            return other.connections == 1;
        },
        5.0f, 10s);
    EXPECT_EQ(other.connections, 1);
}

// No key answers the question, neither the arrows and the jump key nor Return: only a click, or
// Escape, which keeps the player and opens nothing else. The next question shows no answer
// chosen either, and Space leaves it alone as well.
TEST_F(Joining, NoKeyAnswersTheLinkQuestionAndEscapeKeepsThePlayer) {
    screen = std::make_unique<test::PrivateDisplay>();
    ASSERT_TRUE(screen->ready());
    start();
    connect("Ann", "");
    std::string const first = client().join().serverAddress;
    std::string const link = "qvl://127.0.0.1:1";
    std::string const question = "Join 127.0.0.1:1? You will leave this server.";
    test::InterfaceDriver driver(*game);
    int const keys[] = {SDL_SCANCODE_LEFT, SDL_SCANCODE_SPACE, SDL_SCANCODE_RIGHT, SDL_SCANCODE_RETURN,
                        SDL_SCANCODE_TAB,  SDL_SCANCODE_SPACE, SDL_SCANCODE_DOWN,  SDL_SCANCODE_KP_ENTER};
    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round);
        online::queueServerLink(link);
        driver.frames(2);
        ASSERT_TRUE(driver.drawnText(question)) << log.dump();
        for (int key : keys)
            driver.key(key);
        driver.frames(2);
        EXPECT_TRUE(driver.drawnText(question)) << "still asking";
        EXPECT_EQ(client().join().serverAddress, first);
        EXPECT_FALSE(log.has("Joining " + link + " from outside the game"));

        driver.key(SDL_SCANCODE_ESCAPE);
        driver.frames(2);
        EXPECT_FALSE(driver.drawnText(question));
        EXPECT_TRUE(log.has("Staying in the game rather than joining " + link)) << log.dump();
        EXPECT_FALSE(data().escapeMenu->isOpen) << "Escape only answered";
        EXPECT_EQ(client().join().serverAddress, first);
        log.clear();
    }
}

// Links that ask nothing in a game: one to the server already joined (by its name or its
// address), one that names no server (logged, no popup over the game), and a second one while
// the first is asked about, which leaves that question as it was: its Yes joins the first.
TEST_F(Joining, LinksThatAskNothingInAGame) {
    screen = std::make_unique<test::PrivateDisplay>();
    ASSERT_TRUE(screen->ready());
    start();
    connect("Ann", "");
    std::string const here = std::to_string(server->port);
    test::InterfaceDriver driver(*game);
    std::string const joined = "A link from outside names the server already joined: ";
    std::string const nowhere = "A link from outside names no server the game can join: ";
    std::pair<std::string, std::string> const links[] = {
        {"qvl://127.0.0.1:" + here, joined}, {"qvl://LOCALHOST:" + here, joined}, {"qvl://user@host", nowhere}};
    for (auto const& [link, logged] : links) {
        SCOPED_TRACE(link);
        online::queueServerLink(link);
        driver.frames(2);
        EXPECT_TRUE(data().userInterface->question().empty());
        EXPECT_TRUE(data().userInterface->popupText.empty());
        EXPECT_TRUE(log.has(logged + link)) << log.dump();
        EXPECT_EQ(client().join().serverAddress, "127.0.0.1:" + here);
    }

    PlainHost other;
    ASSERT_NE(other.host, nullptr);
    std::string const link = "qvl://127.0.0.1:" + std::to_string(other.port);
    std::string const question = "Join 127.0.0.1:" + std::to_string(other.port) + "? You will leave this server.";
    online::queueServerLink(link);
    driver.frames(2);
    ASSERT_TRUE(driver.drawnText(question));
    online::queueServerLink("qvl://127.0.0.1:2");
    driver.frames(2);
    EXPECT_TRUE(driver.drawnText(question)) << "the first question stays";
    EXPECT_TRUE(log.has("Still asking about " + link + ", so not about qvl://127.0.0.1:2")) << log.dump();
    other.whileServing([&] {
        clickLabel(driver, "Yes");
        driver.frames(2);
    });
    EXPECT_EQ(client().join().serverAddress, "127.0.0.1:" + std::to_string(other.port));
}

} // namespace
} // namespace qvl::client
