// The one-slot queue through which a "qvl://" link reaches the client loop.
#include <cstdlib>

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

// Copies a test starts meet on a port of their own; a value that is no port never moves the links
// to some other port by accident.
TEST(ServerLinks, TheLinkPortComesFromTheEnvironmentWhenItNamesOne) {
    struct Case {
        char const* value; // null: unset
        int port;
    } const cases[] = {
        {nullptr, 28765}, {"23456", 23456}, {"1", 1},        {"65535", 65535}, {"0", 28765},
        {"65536", 28765}, {"-5", 28765},    {"12ab", 28765}, {"", 28765},      {" 23456", 28765},
    };
    char const* before = std::getenv("QVL_LINK_PORT");
    std::string const saved = before ? before : "";
    for (Case const& c : cases) {
        if (c.value)
            setenv("QVL_LINK_PORT", c.value, 1);
        else
            unsetenv("QVL_LINK_PORT");
        EXPECT_EQ(serverLinkPortFromEnvironment(), c.port) << (c.value ? c.value : "unset");
    }
    if (before)
        setenv("QVL_LINK_PORT", saved.c_str(), 1);
    else
        unsetenv("QVL_LINK_PORT");
}

} // namespace
} // namespace qvl::online
