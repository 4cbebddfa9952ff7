// The one-slot queue through which a "qvl://" link reaches the client loop.
#include <gtest/gtest.h>

#include "online/ServerLinks.h"

namespace qvl::online {
namespace {

TEST(ServerLinks, QueueKeepsTheLatestLinkUntilTaken) {
    std::string link = "unchanged";
    EXPECT_FALSE(serverLinkWaiting());
    EXPECT_FALSE(takeServerLink(link));
    EXPECT_EQ(link, "unchanged");
    queueServerLink("qvl://first");
    queueServerLink("qvl://second");
    EXPECT_TRUE(serverLinkWaiting());
    EXPECT_TRUE(takeServerLink(link));
    EXPECT_EQ(link, "qvl://second");
    EXPECT_FALSE(serverLinkWaiting());
    EXPECT_FALSE(takeServerLink(link));
    EXPECT_EQ(link, "qvl://second");
}

TEST(ServerLinks, OnlyQvlLinksOfAtMost512BytesAreLinks) {
    struct Case {
        std::string link;
        bool valid;
    } const cases[] = {
        {"qvl://", false},
        {"qvl://a", true},
        {"QVL://127.0.0.1:8765", true},
        {"qvl:/a", false},
        {"http://a", false},
        {"qvl://" + std::string(506, 'a'), true},
        {"qvl://" + std::string(507, 'a'), false},
    };
    for (Case const& c : cases)
        EXPECT_EQ(isServerLink(c.link), c.valid) << c.link.substr(0, 24) << " (" << c.link.size() << " bytes)";
}

} // namespace
} // namespace qvl::online
