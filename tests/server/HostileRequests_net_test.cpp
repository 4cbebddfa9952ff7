#include <random>

#include "core/ProtocolIds.h"
#include "server/EvalConsole.h"
#include "server/HandlerTestSupport.h"

namespace qvl::server::test {
namespace {

class HostileRequests : public HandlerFixture {};

// Random chat, eval and building requests of random lengths, from an accepted player and from a
// connection still joining (which is dropped for them), leave the server serving the others.
// (Random logins would have the accepted player kicked after five; the joining connection sends
// them.)
TEST_F(HostileRequests, RandomRequestsLeaveTheServerWorking) {
    applyEvalConsoleSettings(pd, true, "hunter2");
    size_t hostile = join("Mallory"), joining = connect(), bob = join("Bob");
    record(hostile)->isLocal = false;
    record(hostile)->admin = true; // statements get as far as the password

    record(bob)->isLocal = false;
    drain();
    std::mt19937 random(20);
    unsigned char const types[] = {wireId(RequestId::chatMessageSent), wireId(RequestId::attemptEvalLogin),
                                   wireId(RequestId::parseEvalCommand), wireId(RequestId::plantBrick),
                                   wireId(RequestId::undoBrick)};
    for (int request = 0; request < 4000; request++) {
        std::string bytes(std::uniform_int_distribution<size_t>(1, 300)(random), '\0');
        for (char& byte : bytes)
            byte = static_cast<char>(random() & 0xff);
        // Short length fields now and then, so that more requests get past the length checks.
        bool fromJoining = request % 2 == 0;
        bytes[0] = static_cast<char>(types[random() % 5]);
        if (bytes[0] == wireId(RequestId::attemptEvalLogin) && !fromJoining)
            bytes[0] = static_cast<char>(wireId(RequestId::chatMessageSent));
        if (bytes.size() > 2 && random() % 2)
            bytes[1] = static_cast<char>(random() % 8);
        if (bytes.size() > 2 && random() % 2)
            bytes[2] = 0;
        send(fromJoining ? joining : hostile, bytes);
        if (request % 100 == 0)
            tick();
    }
    settle(300ms);
    EXPECT_EQ(lua_gettop(L()), 0);
    send(bob, chatRequest("still here"));
    auto line = receive(bob, 6);
    while (line && line->bytes != chatPacket("Bob: still here"))
        line = receive(bob, 6);
    EXPECT_TRUE(line);
    EXPECT_FALSE(record(joining)->clientData);
    EXPECT_EQ(players[hostile].lostCode, 0);
    // Thousands of requests without joining: dropped as a connection that will not join.
    EXPECT_EQ(players[joining].lostCode, 1002);
}

} // namespace
} // namespace qvl::server::test
