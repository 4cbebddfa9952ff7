// The real dedicated server against peers that attack it below the game's protocol: request
// floods, junk datagrams, fragments that never complete, idle and half-open connections. A
// joined watcher reads the server's own tick statistics (packet 13), so what the tick suffered
// is measured by the server, not by this busy test process.
#include <fstream>
#include <iostream>

#include "HostilePeers.h"
#include "core/ProtocolIds.h"
#include "server/DedicatedServerTestSupport.h"

namespace qvl::server::e2e {
namespace {

using bot::Bot;

bot::KeepUp const keepUp = [] { Bot::pumpAll(); };

// The longest tick that still counts as keeping up under an attack.
constexpr float stallMs = 1000.0f;

uintmax_t logBytes(test::DedicatedServer const& server) {
    uintmax_t total = 0;
    for (char const* name : {"Logs/log.txt", "Logs/error.txt"}) {
        std::error_code ignored;
        uintmax_t size = std::filesystem::file_size(server.folder() / name, ignored);
        total += ignored ? 0 : size;
    }
    return total;
}

// The server's peak resident memory (VmHWM) in kB.
long peakResidentKb(test::DedicatedServer const& server) {
    std::ifstream status("/proc/" + std::to_string(server.console()->processId()) + "/status");
    std::string word;
    while (status >> word)
        if (word == "VmHWM:") {
            long kb = 0;
            status >> kb;
            return kb;
        }
    return -1;
}

class DedicatedServerFlood : public ::testing::Test {
protected:
    void SetUp() override {
        expectRunning(server, server.start());
        watcher = joinedBot(server, "Watcher");
        ASSERT_FALSE(HasFailure());
    }
    // Lets the tick statistics of the attack's last window arrive, then checks that the watcher
    // kept its connection and the tick its pace. The bound tells a server that stalls under the
    // attack (work that grows with what the attacker sends, seconds a tick) from one that keeps
    // going; it is loose because a test machine's neighbours alone can stretch a 25 ms tick to
    // several hundred milliseconds. How fast the tick stays is for benchmarks to say.
    void expectTickKeptUp(size_t mark, char const* attack, float boundMs) {
        Bot::pumpFor(2500ms);
        float longest = longestTick(*watcher, mark);
        std::cout << attack << ": longest tick " << longest << " ms\n";
        EXPECT_LT(longest, boundMs) << attack;
        EXPECT_FALSE(watcher->disconnectCode()) << attack << "\n" << watcher->dump();
    }

    test::DedicatedServer server;
    std::unique_ptr<Bot> watcher;
};

// A connection that never joins floods one-byte requests, of a type outside the table or of a
// known one: the tick keeps its pace, the log grows by a few lines, not a line a request, and
// the flooder is dropped as one that will not join (1002). A joined player sending types outside
// the table is dropped too (1000).
TEST_F(DedicatedServerFlood, RequestFloodFromAPeerThatNeverJoined) {
    for (uint8_t type : {uint8_t(0), wireId(RequestId::chatMessageSent)}) {
        size_t const mark = watcher->record().size();
        uintmax_t const logBefore = logBytes(server);
        bot::HostileReport report = bot::floodRequests("127.0.0.1", unsigned(server.port()), type, 6s, keepUp);
        std::string const name = "type " + std::to_string(type);
        expectTickKeptUp(mark, name.c_str(), stallMs);
        uintmax_t const grown = logBytes(server) - logBefore;
        std::cout << name << ": " << report.sent << " requests sent, log grew " << grown << " bytes\n";
        EXPECT_LT(grown, 64u * 1024) << name;
        EXPECT_GT(report.sent, 1000u) << name;
        EXPECT_EQ(report.firstCode, std::optional<uint32_t>(1002)) << name;
    }

    auto joined = joinedBot(server, "Invalid");
    for (int i = 0; i < 1100; i++)
        joined->sendRaw(std::string(1, '\0'), 2);
    EXPECT_EQ(joined->waitForDisconnect(10s), std::optional<int>(1000)) << joined->dump();
    EXPECT_FALSE(watcher->disconnectCode());
}

// Two million junk datagrams from many ports at up to 100,000 a second (20 seconds of them): the
// joined watcher keeps its connection, because the server reads its socket empty in the tick and
// between ticks. The attack is counted, not timed: a loaded machine sends it more slowly, never
// in bursts that make up for a stall. The junk is as small as a player's own datagrams: the
// kernel takes a datagram only when it fits in the room the socket's buffer has left, so a buffer
// full of large junk still has gaps that small datagrams get through, and only small junk crowds
// them out.
TEST_F(DedicatedServerFlood, JoinedPlayerOutlastsJunkDatagrams) {
    size_t const mark = watcher->record().size();
    uint64_t const attack = 20u * 100000;
    uint64_t sent = 0;
    auto const giveUp = std::chrono::steady_clock::now() + 180s;
    while (sent < attack && std::chrono::steady_clock::now() < giveUp)
        sent += bot::sendJunk("127.0.0.1", unsigned(server.port()), "127.0.0.1", 100000, 64, 64, 2s, keepUp).sent;
    std::cout << "junk: " << sent << " datagrams sent\n";
    EXPECT_GE(sent, attack);
    watcher->skipToEnd();
    EXPECT_TRUE(watcher->waitFor(wireId(ServerPacketId::serverPerformanceDetails), {}, 10s)) << watcher->dump();
    expectTickKeptUp(mark, "junk", stallMs);
}

// Eight connections each start two 32 MiB packets and write a byte into every page of them:
// the server refuses packets past the largest request, so its memory stays where it was.
TEST_F(DedicatedServerFlood, FragmentsThatNeverCompleteCostLittleMemory) {
    long const before = peakResidentKb(server);
    ASSERT_GT(before, 0);
    bot::HostileReport report =
        bot::startFragments("127.0.0.1", unsigned(server.port()), "127.0.0.2", 8, 2, 32u * 1024 * 1024 - 1, 3s, keepUp);
    Bot::pumpFor(500ms);
    long const after = peakResidentKb(server);
    std::cout << "fragments: " << report.sent << " sent (" << report.bytes << " bytes) on " << report.connections
              << " connections; server peak resident " << before / 1024 << " MB before, " << after / 1024
              << " MB after\n";
    EXPECT_EQ(report.connections, 8);
    EXPECT_LT(after - before, 16 * 1024) << "kB";
    EXPECT_FALSE(watcher->disconnectCode());
}

// Bots that join one after another while an attack goes on: each gets in, and the times it
// took are printed.
void expectJoinsDuring(test::DedicatedServer const& server, int count, char const* attack) {
    std::vector<std::unique_ptr<Bot>> joined;
    for (int i = 0; i < count; i++) {
        auto const start = std::chrono::steady_clock::now();
        joined.push_back(joinedBot(server, "Joiner" + std::to_string(i)));
        std::cout << attack << ": join " << i << " after "
                  << std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() << " s\n";
        Bot::pumpFor(500ms);
    }
    for (auto const& player : joined)
        EXPECT_FALSE(player->disconnectCode()) << attack << "\n" << player->dump();
}

// Thirty-six addresses each hold a connection that never joins and make it again at once when
// it is dropped: they share a few slots beyond the players', a new one taking the place of the
// oldest, so six bots that join one after another all get in. One address holds only a few,
// and the connections left behind by the attack keep no one out: a bot joins after both.
TEST_F(DedicatedServerFlood, IdleConnectionsHoldNoSlotForLong) {
    {
        bot::IdlePeers idle("127.0.0.1", unsigned(server.port()), bot::loopbackAddresses(2, 36), 1, keepUp, true);
        Bot::setIdle([&] { idle.service(); });
        Bot::pumpFor(1s);
        expectJoinsDuring(server, 6, "idle connections from 36 addresses");
        std::cout << "idle connections: " << idle.report.connections << " made, " << idle.report.refused
                  << " dropped\n";
        // The attack was real: its connections were let go and came back.
        EXPECT_GE(idle.report.connections, 36);
        EXPECT_GT(idle.report.refused, 0);
        Bot::setIdle({});
    }

    bot::IdlePeers oneAddress("127.0.0.1", unsigned(server.port()), "127.0.0.40", 16, keepUp);
    Bot::setIdle([&] { oneAddress.service(); });
    // The server never holds more than the address's few. Held means answered: when the first
    // attack's leftovers fill every peer, a request of this address frees one of its own
    // half-made connections without a word, and that one stays connected on this side for
    // ENet's timeout without ever hearing from the server again. The most is watched from the
    // start, because the unjoined are all let go once their time to join is up.
    Bot::pumpFor(2s);
    std::cout << "one address: at most " << oneAddress.mostAnswered << " held, " << oneAddress.live()
              << " not dropped\n";
    EXPECT_LE(oneAddress.mostAnswered, 8u);
    auto during = joinedBot(server, "During");
    EXPECT_TRUE(during->connected());
    Bot::setIdle({});
}

// Two hundred connection requests a second that are never completed, from 36 addresses in turn,
// so that no address is over its own limit: eight bots that join one after another meanwhile all
// get in. Requests never completed never become connections, so the share of unjoined ones plays
// no part here: what lets the joins in is that a new request frees the peer that has been half
// open longest (freeAPassingPeer); without it every peer stays taken and no join begins.
TEST_F(DedicatedServerFlood, UnansweredConnectionRequestsBlockNoJoin) {
    bot::ConnectFlood flood("127.0.0.1", unsigned(server.port()), bot::loopbackAddresses(2, 36), 200);
    Bot::setIdle([&] { flood.step(); });
    Bot::pumpFor(3s);
    expectJoinsDuring(server, 8, "connection requests from 36 addresses");
    std::cout << "connection requests: " << flood.report.sent << " sent\n";
    Bot::setIdle({});
    EXPECT_GT(flood.report.sent, 600u);
}

} // namespace
} // namespace qvl::server::e2e
