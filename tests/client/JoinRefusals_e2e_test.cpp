// A real dedicated server refuses the client in this process and hangs up at once: the refusal
// and the disconnect often reach the client in one network step, and the player must still learn
// why. Run under xvfb-run with LIBGL_ALWAYS_SOFTWARE=1.
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Bot.h"
#include "network/Server.h"
#include "support/DedicatedServer.h"
#include "support/InProcessClient.h"
#include "support/InterfaceDriver.h"
#include "support/LogCapture.h"
#include "support/StandInMasterServer.h"
#include "support/TestSupport.h"
#include "ui/ContentDownloadWindow.h"
#include "ui/JoinProblemWindow.h"
#include "ui/MainMenu.h"
#include "ui/ServerBrowser.h"

namespace qvl::client {
namespace {

struct Refusal {
    std::string name;
    std::vector<test::GameSetting> serverSettings;
    std::vector<test::GameSetting> clientState;
    std::string password;
    std::string note;
    bool joinProblem;
};

// Ten joins in a row: in the frame that ends each connection, the menu already says why (or the
// join-problem window asks what to do), never "Connecting to server...", and it does so within a
// second of the join starting; a refusal that only showed when some timeout ran out would not.
TEST(JoinRefusals, EveryRefusalIsExplainedWhenTheServerHangsUp) {
    test::StandInMasterServer master;
    master.on("GET", "/api/v1/version/latest?channel=stable&platform=linux",
              test::StandInMasterServer::json(200, R"({"game_version":66})"));
    master.on("POST", "/api/v1/servers/heartbeat", test::StandInMasterServer::json(200, R"({"identity":"srv-1"})"));
    master.otherwise([](test::StandInMasterServer::Request const&) {
        return test::StandInMasterServer::json(403,
                                               R"({"error":{"message":"That proof is stale.","code":"forbidden"}})");
    });
    std::vector<test::GameSetting> const account = {
        {"account/userid", 42}, {"account/keyid", 7}, {"account/playingkey", std::string("playing-key-1")}};
    std::vector<Refusal> const refusals = {
        {"a wrong password", {{"hosting/password", std::string("secret")}}, {}, "wrong", "Wrong password", false},
        {"a master server that will not vouch",
         {{"network/masterserver", master.baseUrl()}, {"hosting/hostingkey", std::string("hk-refusals")}},
         account,
         "",
         "That server couldn't check your login",
         true},
    };
    for (Refusal const& refusal : refusals) {
        SCOPED_TRACE(refusal.name);
        test::DedicatedServerOptions options;
        options.settings = refusal.serverSettings;
        test::DedicatedServer server(options);
        ASSERT_EQ(server.start(), test::ServerStart::running) << server.stop().dump();
        if (refusal.joinProblem) {
            ASSERT_TRUE(server.waitForLog("Listed on the master server as srv-1")) << server.stop().dump();
        }

        test::LogCapture log;
        test::InProcessClient game(test::ClientProfile::low, {}, refusal.clientState);
        ASSERT_TRUE(game.started()) << log.dump();
        ClientProgramData& data = game.programData();
        for (int attempt = 0; attempt < 10; attempt++) {
            SCOPED_TRACE("attempt " + std::to_string(attempt));
            data.mainMenu->setConnectionNote("");
            data.joinProblemWindow->close();
            auto const started = std::chrono::steady_clock::now();
            game.client().join().connectToServer("127.0.0.1", static_cast<unsigned>(server.port()), "Ann",
                                                 refusal.password, game.arguments(), game.settings(), false);
            ASSERT_NE(game.members().client, nullptr) << log.dump();
            ASSERT_TRUE(game.runFramesUntil([&] { return !game.members().client; }, 16.0f, std::chrono::seconds(30)))
                << log.dump();
            auto const took =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
            EXPECT_LT(took.count(), 1000) << log.dump();
            EXPECT_EQ(data.mainMenu->getConnectionNote(), refusal.note) << log.dump();
            EXPECT_EQ(data.joinProblemWindow->isOpen, refusal.joinProblem) << log.dump();
            EXPECT_EQ(game.arguments().connectionStage, ConnectionStage::menu);
        }
        EXPECT_EQ(server.stop().process.exitStatus, 0);
    }
}

// Joins from the Join window that end before the game: the window says why in the frame the
// connection ends, whole, and no "Disconnected" box waits behind it for the player's Back.
class EndedJoins : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(game.started()) << log.dump(); }

    // Asks to join the server on `port` through the Join window, as its "Join" button does.
    void joinFromTheWindow(int port) {
        ui::ServerBrowser& browser = *game.programData().serverBrowser;
        browser.open();
        browser.address = "127.0.0.1";
        browser.port = port;
        browser.name = "Ann";
        browser.joinRequested = true;
        game.runFrames(1, 16.0f);
        EXPECT_EQ(game.arguments().connectionStage, ConnectionStage::connecting);
    }
    // Runs frames (servicing the bots of this process too) until the connection is gone; then
    // the note the Join window shows, which the next frame must draw whole.
    std::string noteOnceTheConnectionEnds() {
        EXPECT_TRUE(game.runFramesUntil(
            [&] {
                bot::Bot::pumpAll();
                return game.arguments().connectionStage == ConnectionStage::menu && !game.members().client;
            },
            16.0f, std::chrono::seconds(30)))
            << log.dump();
        std::string note = game.programData().mainMenu->getConnectionNote();
        driver.frame();
        EXPECT_TRUE(game.programData().serverBrowser->isOpen);
        EXPECT_TRUE(driver.drawnText(note)) << note;
        EXPECT_FALSE(driver.drawnText("Connecting to server..."));
        EXPECT_EQ(game.programData().mainMenu->disconnectReason, 0);
        return note;
    }

    test::LogCapture log;
    // Room for the whole Join window.
    test::InProcessClient game{test::ClientProfile::low,
                               {{"graphics/startresolutionx", 1024}, {"graphics/startresolutiony", 768}}};
    test::InterfaceDriver driver{game};
};

// One object type, so that a join's loading ends.
constexpr char const* oneTypeScript = "newDynamicType('box', 'Assets/cube/cube.txt', 1, 1, 1)\n";

TEST_F(EndedJoins, AFullServerSaysSo) {
    test::DedicatedServerOptions options;
    options.startScript = oneTypeScript;
    test::DedicatedServer server(options);
    ASSERT_EQ(server.start(), test::ServerStart::running) << server.stop().dump();
    // Players from addresses of their own, as from as many machines.
    std::vector<std::unique_ptr<bot::Bot>> players;
    for (size_t index = 0; index < network::Server::maxPlayers; index++) {
        players.push_back(std::make_unique<bot::Bot>("127.0.0.1", static_cast<unsigned>(server.port()),
                                                     "127.0.0." + std::to_string(10 + index)));
        ASSERT_TRUE(players.back()->connected()) << index;
        ASSERT_TRUE(players.back()->join("P" + std::to_string(index)).loaded()) << index << server.stop().dump();
    }

    joinFromTheWindow(server.port());
    EXPECT_EQ(noteOnceTheConnectionEnds(), "The server is full.");
    EXPECT_TRUE(log.has("Lost connection with server! Code: 1005")) << log.dump();
    EXPECT_EQ(server.stop().process.exitStatus, 0);
}

// The server stops while the player is asked about its files: the offer goes and the window says
// the server has shut down, as soon as it said goodbye.
TEST_F(EndedJoins, AServerThatStopsDuringTheDownloadSaysSo) {
    test::DedicatedServerOptions options;
    options.files["Add-ons/Offered/extra.wav"] =
        test::readFile(std::filesystem::path(QVL_SOURCE_DIR) / "game/Assets/sound/menunote.wav");
    options.startScript =
        std::string(oneTypeScript) + "info('offered: ' .. tostring(addServerFile('Add-ons/Offered/extra.wav')))\n";
    test::DedicatedServer server(options);
    ASSERT_EQ(server.start(), test::ServerStart::running) << server.stop().dump();
    ASSERT_TRUE(server.logHas("offered: true")) << server.stop().dump();

    joinFromTheWindow(server.port());
    ui::ContentDownloadWindow const& offer = *game.programData().contentDownloadWindow;
    ASSERT_TRUE(game.runFramesUntil([&] { return offer.offered; })) << log.dump();
    EXPECT_EQ(game.programData().mainMenu->getConnectionNote(), "Connection accepted, loading...");
    EXPECT_EQ(server.stop().process.exitStatus, 0);
    EXPECT_EQ(noteOnceTheConnectionEnds(), "The server has shut down.");
    EXPECT_FALSE(offer.isOpen);
}

} // namespace
} // namespace qvl::client
