// A real dedicated server refuses the client in this process and hangs up at once: the refusal
// and the disconnect often reach the client in one network step, and the player must still learn
// why. Run under xvfb-run with LIBGL_ALWAYS_SOFTWARE=1.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/DedicatedServer.h"
#include "support/InProcessClient.h"
#include "support/LogCapture.h"
#include "support/StandInMasterServer.h"
#include "support/TestSupport.h"
#include "ui/JoinProblemWindow.h"
#include "ui/MainMenu.h"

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
        return test::StandInMasterServer::json(403, R"({"error":{"message":"That proof is stale.","code":"forbidden"}})");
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
            game.client().connectToServer("127.0.0.1", static_cast<unsigned>(server.port()), "Ann", refusal.password,
                                          game.arguments(), game.settings(), false);
            ASSERT_NE(game.members().client, nullptr) << log.dump();
            ASSERT_TRUE(game.runFramesUntil([&] { return !game.members().client; }, 16.0f, std::chrono::seconds(30)))
                << log.dump();
            auto const took =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
            EXPECT_LT(took.count(), 1000) << log.dump();
            EXPECT_EQ(data.mainMenu->getConnectionNote(), refusal.note) << log.dump();
            EXPECT_EQ(data.joinProblemWindow->isOpen, refusal.joinProblem) << log.dump();
            EXPECT_EQ(game.arguments().connectionStage, 0);
        }
        EXPECT_EQ(server.stop().process.exitStatus, 0);
    }
}

} // namespace
} // namespace qvl::client
