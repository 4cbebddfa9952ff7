#include "server/AppearanceChoice.h"

#include <gtest/gtest.h>

#include <enet/enet.h>

#include "core/ProtocolIds.h"
#include "network/JoinedClient.h"
#include "server/ClientData.h"
#include "server/RequestHandlers.h"
#include "simulation/SimClock.h"
#include "tools/PlayerAppearance.h"

namespace qvl::tools {
namespace {

void handle(network::JoinedClient& client, std::string const& bytes) {
    ENetPacket* packet = enet_packet_create(bytes.data(), bytes.size(), ENET_PACKET_FLAG_RELIABLE);
    server::requestHandler(static_cast<unsigned char>(bytes[0]))(&client, nullptr, packet, nullptr);
    enet_packet_destroy(packet);
}

// Before the player's record exists an appearance is kept only while the master server is
// asked, one per request type, the newer replacing the older; otherwise it is dropped.
TEST(AppearanceChoice, KeptOnlyWhileTheMasterServerIsAsked) {
    network::JoinedClient joining;
    handle(joining, std::string{char(wireId(RequestId::appearanceChoice)), 1});
    EXPECT_TRUE(joining.earlyRequests.empty());

    joining.awaitingMaster = true;
    handle(joining, std::string{char(wireId(RequestId::appearanceChoice)), 1});
    unsigned char const paint[] = {wireId(RequestId::paintChoice), 5};
    joining.keepEarlyRequest(paint, sizeof paint);
    handle(joining, std::string{char(wireId(RequestId::appearanceChoice)), 2, 3});
    ASSERT_EQ(joining.earlyRequests.size(), 2u);
    EXPECT_EQ(joining.earlyRequests[0], (std::string{char(wireId(RequestId::appearanceChoice)), 2, 3}));
    EXPECT_EQ(joining.earlyRequests[1], (std::string{char(wireId(RequestId::paintChoice)), 5}));
}

// An accepted player's request replaces the stored appearance as a whole; a malformed one, or
// one that names an own image, does not smuggle anything in.
// Requests a second apart, so that none is held back by the limit of one a second.
TEST(AppearanceChoice, AcceptedPlayersStoreTheWholeRequestOrNothing) {
    double now = 5000.0;
    simulation::ScopedSimulationClock clock([&] { return now; });
    auto joined = std::make_shared<network::JoinedClient>();
    server::ClientData player(joined);
    joined->clientData = &player;
    PlayerAppearance chosen;
    chosen.face = "smile";
    chosen.hat = "cap";
    chosen.partColors = {{"head", {1, 0, 0}}};
    handle(*joined, writeAppearanceChoice(chosen));
    EXPECT_EQ(player.appearance.face, "smile");
    EXPECT_EQ(player.appearance.hat, "cap");
    ASSERT_EQ(player.appearance.partColors.size(), 1u);

    PlayerAppearance other;
    other.face = "other";
    other.partColors = {{"torso", {0, 1, 0}}};
    std::string truncated = writeAppearanceChoice(other);
    truncated.pop_back();
    now += 1000.0;
    handle(*joined, truncated);
    EXPECT_EQ(player.appearance.face, "smile");
    EXPECT_TRUE(joined->earlyRequests.empty());

    PlayerAppearance custom;
    custom.face = "custom:3";
    custom.shirt = "plain";
    now += 1000.0;
    handle(*joined, writeAppearanceChoice(custom));
    EXPECT_EQ(player.appearance.face, "");
    EXPECT_EQ(player.appearance.shirt, "plain");
    EXPECT_TRUE(player.appearance.partColors.empty());
    joined->clientData = nullptr;
}

} // namespace
} // namespace qvl::tools
