#include <gtest/gtest.h>

#include <enet/enet.h>

#include "bricks/CapturingNetwork.h"
#include "core/ProtocolIds.h"
#include "network/EnetPacket.h"
#include "network/JoinedClient.h"
#include "network/PacketChannel.h"
#include "network/Server.h"

namespace qvl::network {
namespace {

// Packets that no peer takes are destroyed exactly once (the sanitizer build checks both the
// leak and a second free).
TEST(Server, PacketNobodyTakesIsDestroyedOnce) {
    test::CapturingServer server;
    auto loading = std::make_shared<JoinedClient>();
    auto loaded = std::make_shared<JoinedClient>();
    loaded->joinDataSent = true;
    server.clients = {loading, loaded};

    char const bytes[] = {char(wireId(ServerPacketId::addBricks)), 0, 0};
    server.Server::broadcast(enet_packet_create(bytes, sizeof(bytes), ENET_PACKET_FLAG_RELIABLE),
                             PacketChannel::bricks);
    server.Server::broadcast(bytes, sizeof(bytes), PacketChannel::bricks);
    // A packet handed to send stays its maker's when no peer took it (the same packet may go to
    // several players); the maker destroys it. The holder overload does that itself.
    ENetPacket* shared = enet_packet_create(bytes, sizeof(bytes), ENET_PACKET_FLAG_RELIABLE);
    loading->send(shared, PacketChannel::bricks);
    loaded->send(shared, PacketChannel::bricks);
    EXPECT_EQ(shared->referenceCount, 0u);
    EXPECT_EQ(shared->data[0], wireId(ServerPacketId::addBricks));
    enet_packet_destroy(shared);
    loaded->send(EnetPacket::make(bytes, sizeof(bytes), ENET_PACKET_FLAG_RELIABLE), PacketChannel::bricks);
    loaded->send(bytes, sizeof(bytes), PacketChannel::bricks);
    loaded->sendChat("hello");
    EXPECT_FALSE(loaded->trySend(nullptr, PacketChannel::bricks));
    EnetPacket held = EnetPacket::make(bytes, sizeof(bytes), 0);
    EXPECT_FALSE(held.settle()); // nobody took it: still ours, destroyed with the holder
    EXPECT_TRUE(held);
}

TEST(Server, ChannelFlags) {
    struct Case {
        unsigned channel;
        uint32_t flags;
    };
    for (Case c :
         {Case{0, ENET_PACKET_FLAG_RELIABLE}, Case{1, ENET_PACKET_FLAG_RELIABLE}, Case{2, ENET_PACKET_FLAG_RELIABLE},
          Case{3, 0}, Case{4, ENET_PACKET_FLAG_UNSEQUENCED}, Case{5, 0}, Case{6, 0}, Case{200, 0}})
        EXPECT_EQ(packetFlagsFor(c.channel), c.flags) << c.channel;
}

TEST(Server, LookupByNetIdAndIndex) {
    test::CapturingServer server;
    for (unsigned id : {4u, 7u}) {
        auto client = std::make_shared<JoinedClient>();
        client->netId = id;
        server.clients.push_back(client);
    }
    EXPECT_EQ(server.getClientByNetId(7), server.clients[1]);
    EXPECT_EQ(server.getClientByNetId(5), nullptr);
    EXPECT_EQ(server.getClientByIndex(0), server.clients[0]);
    EXPECT_EQ(server.getClientByIndex(2), nullptr);
}

} // namespace
} // namespace qvl::network
