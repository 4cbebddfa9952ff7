// The ports tests listen on: never where the kernel puts client sockets, whose choice could
// take a port between the test choosing it and the server binding it.
#include <fstream>
#include <set>

#include <gtest/gtest.h>

#include "support/TestSupport.h"

namespace qvl::test {
namespace {

TEST(LoopbackPorts, BelowTheEphemeralRangeAndNeverTwice) {
    int low = 32768, high = 60999;
    std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> low >> high;
    std::set<int> seen;
    for (int i = 0; i < 20; i++) {
        int port = freeLoopbackPort();
        ASSERT_GT(port, 0);
        EXPECT_LT(port, low) << "the kernel may give this port to a client socket meanwhile";
        EXPECT_TRUE(seen.insert(port).second) << port;
    }
}

// Whatever the kernel's range, the ports the game takes by itself are never handed to a test: a
// copy the test did not start may hold them, and a copy the test starts takes the link port.
TEST(LoopbackPorts, NeverOneTheGameTakesByItself) {
    struct Case {
        int port, ephemeralLow;
        bool handedOut;
    } const cases[] = {
        {28765, 32768, false}, {28765, 40000, false}, {8764, 20000, false}, {8765, 20000, false},
        {28764, 32768, true},  {28766, 32768, true},  {16768, 32768, true}, {16767, 32768, false},
        {32767, 32768, true},  {32768, 32768, false}, {10000, 12000, true}, {9999, 12000, false},
    };
    for (Case const& c : cases)
        EXPECT_EQ(mayHandOutPort(c.port, c.ephemeralLow), c.handedOut) << c.port << " below " << c.ephemeralLow;
}

} // namespace
} // namespace qvl::test
