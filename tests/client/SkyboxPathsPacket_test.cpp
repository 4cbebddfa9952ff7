// Packet 31: the two sky paths, stored at once in any stage; a cut one changes nothing.
#include <string>

#include <gtest/gtest.h>

#include "ClientPacketFixture.h"

namespace qvl::client {
namespace {

using SkyboxPaths = test::ClientPacketFixture;

TEST_F(SkyboxPaths, StoresBothPathsOrNothing) {
    arguments.connectionStage = ConnectionStage::connecting; // before the game: the packet never waits
    struct Case {
        std::string bytes;
        char const* day;
        char const* night;
    } const cases[] = {
        {std::string("\x1f\x03"
                     "day\x05"
                     "night",
                     11),
         "day", "night"},
        // Dropped: a day or night path longer than the packet, or a path missing.
        {std::string("\x1f\x05\x00", 3), "day", "night"},
        {std::string("\x1f\x01"
                     "a\x04"
                     "abc",
                     7),
         "day", "night"},
        {std::string("\x1f\x00", 2), "day", "night"},
        {std::string("\x1f", 1), "day", "night"},
        {std::string("\x1f\x03"
                     "day\x00",
                     6),
         "day", ""},
        {std::string("\x1f\x00\x00", 3), "", ""},
    };
    for (Case const& c : cases) {
        EXPECT_TRUE(apply(c.bytes)) << c.bytes.size();
        EXPECT_EQ(sim.skyboxDay, c.day) << c.bytes.size();
        EXPECT_EQ(sim.skyboxNight, c.night) << c.bytes.size();
    }
}

} // namespace
} // namespace qvl::client
