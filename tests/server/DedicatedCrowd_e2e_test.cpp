// A crowd joining the shipped game on the real dedicated server at once. Every connection waits
// for at least its challenge's round trip before it asks to join, so a crowd always has many
// connections that have not joined yet; none of them may be taken for one that never will.
#include <chrono>
#include <iostream>

#include "server/DedicatedServerTestSupport.h"

namespace qvl::server::e2e {
namespace {

using bot::Bot;
using bot::JoinStage;

// Thirty-one players (with the one place left, the server's thirty-two), each from a loopback
// address and with a name of its own, connect one right after another and join: all get in.
TEST(DedicatedCrowd, ThirtyOnePlayersConnectingAtOnceAllJoin) {
    test::DedicatedServerOptions options;
    options.startScript = test::readFile(test::sourceDir() / "game/serverstart.lua");
    test::DedicatedServer server(options);
    expectRunning(server, server.start());

    constexpr int crowdSize = 31;
    std::vector<std::unique_ptr<Bot>> crowd;
    auto const start = std::chrono::steady_clock::now();
    for (int i = 0; i < crowdSize; i++) {
        // Connecting waits for ENet's handshake only; the joins already begun go on meanwhile.
        crowd.push_back(
            std::make_unique<Bot>("127.0.0.1", unsigned(server.port()), "127.0.0." + std::to_string(i + 2)));
        crowd.back()->beginJoin("Player" + std::to_string(i));
    }
    std::cout << crowdSize << " connections made in "
              << std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() << " s\n";

    auto finished = [](Bot const& player) {
        return player.disconnectCode() || player.joinStage() == JoinStage::loaded ||
               player.joinStage() == JoinStage::refused;
    };
    Bot::waitUntil([&] { return std::all_of(crowd.begin(), crowd.end(), [&](auto const& p) { return finished(*p); }); },
                   std::chrono::seconds(60));
    int joined = 0;
    for (int i = 0; i < crowdSize; i++) {
        Bot const& player = *crowd[i];
        bool const in = player.joinStage() == JoinStage::loaded && !player.disconnectCode();
        joined += in;
        EXPECT_TRUE(in) << "Player" << i << " stopped at stage " << int(player.joinStage()) << ", disconnected with "
                        << player.disconnectCode().value_or(-1);
    }
    std::cout << joined << " of " << crowdSize << " joined\n";
}

} // namespace
} // namespace qvl::server::e2e
