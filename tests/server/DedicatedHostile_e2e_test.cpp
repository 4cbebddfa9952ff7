// The real dedicated server under random requests from test bots in this process. Run against a
// build with the address and undefined-behaviour sanitizers too, where the check that the server
// printed no report means something.
#include <iostream>

#include "core/ProtocolIds.h"
#include "server/DedicatedServerTestSupport.h"

namespace qvl::server::e2e {
namespace {

using bot::Bot;
using bot::BotEvent;

constexpr size_t requestsPerPhase = 10000;

size_t sentCount(Bot const& player) {
    size_t count = 0;
    for (BotEvent const& event : player.record())
        count += event.kind == BotEvent::Kind::sent;
    return count;
}

// Sends `requestsPerPhase` random requests from hostile bots, each new one joined first when
// `joined`; a bot the server dropped (a refused random request 1, say) is replaced by the next.
// Returns how many bots it took.
int sendHostileRequests(test::DedicatedServer const& server, bool joined, uint32_t& seed) {
    size_t sent = 0;
    int bots = 0;
    while (sent < requestsPerPhase) {
        Bot hostile("127.0.0.1", unsigned(server.port()));
        bots++;
        if (!hostile.connected() || !hostile.waitFor(wireId(ServerPacketId::joinChallenge)))
            continue;
        if (joined && !hostile.join("Hostile" + std::to_string(bots)).loaded())
            continue;
        size_t before = sentCount(hostile);
        hostile.hostile(unsigned(requestsPerPhase - sent), seed++);
        sent += sentCount(hostile) - before;
        EXPECT_LT(bots, 5000) << "the server drops nearly every bot at once";
        if (bots >= 5000)
            break;
    }
    return bots;
}

// Random requests of random types, lengths and channels before and after acceptance leave the
// server running, its ticks at pace (as its own statistics, packet 13, report them to a joined
// watcher) and another player's tick statistics (13) and world state (16) flowing.
TEST(DedicatedServerHostile, RandomRequestsBeforeAndAfterAcceptance) {
    test::DedicatedServerOptions options;
    options.startScript = boxScript;
    test::DedicatedServer server(options);
    expectRunning(server, server.start());
    auto watcher = joinedBot(server, "Watcher");
    ASSERT_FALSE(HasFailure());

    uint32_t seed = 1;
    for (bool joined : {false, true}) {
        size_t const mark = watcher->record().size();
        int bots = sendHostileRequests(server, joined, seed);
        ASSERT_TRUE(server.running()) << (joined ? "after" : "before") << " acceptance";
        // The statistics of the phase's last window come a second or two later.
        Bot::pumpFor(2500ms);
        float const longest = longestTick(*watcher, mark);
        std::cout << "longest tick " << (joined ? "after" : "before") << " acceptance: " << longest << " ms\n";
        // Generous for a loaded machine; a tick that stalls on its network work takes seconds.
        EXPECT_LT(longest, 500.0f) << (joined ? "after" : "before") << " acceptance";
        watcher->skipToEnd();
        EXPECT_TRUE(watcher->waitFor(wireId(ServerPacketId::worldStateUpdate))) << watcher->dump();
        EXPECT_TRUE(watcher->waitFor(wireId(ServerPacketId::serverPerformanceDetails))) << watcher->dump();
        EXPECT_FALSE(watcher->disconnectCode()) << (joined ? "after" : "before") << " acceptance";
        std::cout << requestsPerPhase << " random requests " << (joined ? "after" : "before") << " acceptance from "
                  << bots << " bots\n";
    }

    test::ServerEnd end = server.stop();
    EXPECT_FALSE(end.process.timedOut) << end.dump();
    EXPECT_EQ(end.process.exitStatus, 0) << end.dump();
    expectNoSanitizerReport(end);
    EXPECT_EQ(watcher->waitForDisconnect(5s), std::optional<int>(1001));
}

} // namespace
} // namespace qvl::server::e2e
