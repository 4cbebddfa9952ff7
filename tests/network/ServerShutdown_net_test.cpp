// A server that shuts down tells every player so with code 1001, also a player whose program
// did not service its connection while the server was going (a frame that took long, a hosting
// client busy with its own shutdown).
#include <gtest/gtest.h>

#include "Bot.h"
#include "core/ProtocolIds.h"
#include "network/NetworkTestSupport.h"

namespace qvl::network {
namespace {

class ServerShutdown : public test::LoopbackFixture {
protected:
    void TearDown() override {
        bot::Bot::setIdle({});
        test::LoopbackFixture::TearDown();
    }
};

TEST_F(ServerShutdown, APlayerNotServicedMeanwhileStillGetsTheShutdownCode) {
    bot::Bot::setIdle([this] {
        if (server)
            serverStep();
    });
    bot::Bot silent("127.0.0.1", static_cast<unsigned>(port()));
    ASSERT_TRUE(silent.connected());
    ASSERT_TRUE(silent.waitFor(wireId(ServerPacketId::joinChallenge))) << silent.dump();
    ASSERT_EQ(server->clients.size(), 1u);
    bot::Bot::setIdle({});
    // A reliable line the player will not acknowledge before the server is gone.
    server->clients[0]->sendChat("going down");

    server.reset();
    // Only now does the player's program look at its connection again.
    EXPECT_EQ(silent.waitForDisconnect(std::chrono::seconds(10)), 1001) << silent.dump();
}

} // namespace
} // namespace qvl::network
