// Packet 31: the two sky paths, stored at once in any stage; a cut one changes nothing.
#include <string>

#include <gtest/gtest.h>

#include "ClientPacketFixture.h"
#include "support/Messages.h"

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
        {qvl::test::message(ServerPacketId::skyboxPaths, "\x03"
                                                         "day\x05"
                                                         "night"),
         "day", "night"},
        // Dropped: a day or night path longer than the packet, or a path missing.
        {qvl::test::message(ServerPacketId::skyboxPaths, std::string("\x05\x00", 2)), "day", "night"},
        {qvl::test::message(ServerPacketId::skyboxPaths, "\x01"
                                                         "a\x04"
                                                         "abc"),
         "day", "night"},
        {qvl::test::message(ServerPacketId::skyboxPaths, std::string("\x00", 1)), "day", "night"},
        {qvl::test::message(ServerPacketId::skyboxPaths), "day", "night"},
        {qvl::test::message(ServerPacketId::skyboxPaths, std::string("\x03"
                                                                     "day\x00",
                                                                     5)),
         "day", ""},
        {qvl::test::message(ServerPacketId::skyboxPaths, std::string("\x00\x00", 2)), "", ""},
    };
    for (Case const& c : cases) {
        EXPECT_TRUE(apply(c.bytes)) << c.bytes.size();
        EXPECT_EQ(sim.skyboxDay, c.day) << c.bytes.size();
        EXPECT_EQ(sim.skyboxNight, c.night) << c.bytes.size();
    }
}

} // namespace
} // namespace qvl::client
