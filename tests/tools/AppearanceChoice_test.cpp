#include "tools/AppearanceChoice.h"

#include <gtest/gtest.h>

#include <enet/enet.h>

#include "network/JoinedClient.h"
#include "network/RequestTable.h"

namespace qvl::tools {
namespace {

void handle(network::JoinedClient& client, std::string const& bytes) {
    ENetPacket* packet = enet_packet_create(bytes.data(), bytes.size(), ENET_PACKET_FLAG_RELIABLE);
    network::findRequest(static_cast<unsigned char>(bytes[0]))->handler(&client, nullptr, packet, nullptr);
    enet_packet_destroy(packet);
}

// Before the player's record exists an appearance is kept only while the master server is
// asked, one per request type, the newer replacing the older; otherwise it is dropped.
TEST(AppearanceChoice, KeptOnlyWhileTheMasterServerIsAsked) {
    network::JoinedClient joining;
    handle(joining, std::string{13, 1});
    EXPECT_TRUE(joining.earlyRequests.empty());

    joining.awaitingMaster = true;
    handle(joining, std::string{13, 1});
    joining.keepEarlyRequest(reinterpret_cast<unsigned char const*>("\x13\x05"), 2); // a paint choice
    handle(joining, std::string{13, 2, 3});
    ASSERT_EQ(joining.earlyRequests.size(), 2u);
    EXPECT_EQ(joining.earlyRequests[0], (std::string{13, 2, 3}));
    EXPECT_EQ(joining.earlyRequests[1], "\x13\x05");
}

} // namespace
} // namespace qvl::tools
