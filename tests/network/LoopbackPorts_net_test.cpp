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

} // namespace
} // namespace qvl::test
