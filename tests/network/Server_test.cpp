#include <gtest/gtest.h>

#include <enet/enet.h>

#include "network/JoinedClient.h"
#include "network/Server.h"

namespace qvl::network {
namespace {

// A packet that no peer takes is freed, not leaked (the sanitizer build's leak check sees it).
TEST(Server, PacketNobodyTakesIsFreed) {
    Server server;
    auto loading = std::make_shared<JoinedClient>();
    auto loaded = std::make_shared<JoinedClient>();
    loaded->sentJoinData = true;
    server.clients = {loading, loaded};
    EXPECT_EQ(server.getNumClients(), 2u);

    char const bytes[] = {17, 0, 0};
    server.broadcast(enet_packet_create(bytes, sizeof(bytes), ENET_PACKET_FLAG_RELIABLE), PacketChannel::bricks);
    loaded->send(enet_packet_create(bytes, sizeof(bytes), ENET_PACKET_FLAG_RELIABLE), PacketChannel::bricks);
    EXPECT_FALSE(loaded->trySend(nullptr, PacketChannel::bricks)); // no peer: nothing is handed over
}

} // namespace
} // namespace qvl::network
