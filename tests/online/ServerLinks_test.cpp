// The hand-off of "qvl://" links between copies of the game.
#include <gtest/gtest.h>

#include "online/ServerLinks.h"

namespace qvl::online {
namespace {

// A listener that does not listen must say so, so that the caller tells the player.
TEST(ServerLinks, ListenerReportsWhetherItListens) {
    ServerLinkListener listener;
    EXPECT_EQ(listener.start(), ServerLinkListener::canListen());
    listener.stop();
    listener.stop(); // harmless a second time
}

TEST(ServerLinks, QueueKeepsTheLatestLinkUntilTaken) {
    queueServerLink("qvl://first");
    queueServerLink("qvl://second");
    EXPECT_EQ(takeQueuedServerLink(), "qvl://second");
    EXPECT_EQ(takeQueuedServerLink(), "");
}

TEST(ServerLinks, TakingALinkLeavesTheOutputAloneWhenNoneWaits) {
    std::string link = "unchanged";
    EXPECT_FALSE(serverLinkWaiting());
    EXPECT_FALSE(takeServerLink(link));
    EXPECT_EQ(link, "unchanged");
    queueServerLink("qvl://127.0.0.1:28000");
    EXPECT_TRUE(serverLinkWaiting());
    EXPECT_TRUE(takeServerLink(link));
    EXPECT_EQ(link, "qvl://127.0.0.1:28000");
    EXPECT_FALSE(serverLinkWaiting());
}

} // namespace
} // namespace qvl::online
