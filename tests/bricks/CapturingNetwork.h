#pragma once

#include <string>
#include <vector>

#include <enet/enet.h>

#include "network/JoinedClient.h"
#include "network/Server.h"

namespace qvl::test {

// One packet that would have gone out.
struct SentPacket {
    network::PacketChannel channel;
    bool reliable;
    std::string bytes;
};

inline SentPacket capture(ENetPacket const* packet, network::PacketChannel channel) {
    return {channel, (packet->flags & ENET_PACKET_FLAG_RELIABLE) != 0,
            std::string(reinterpret_cast<char const*>(packet->data), packet->dataLength)};
}

// A server that records what it would broadcast, with a settable number of clients.
class CapturingServer : public network::Server {
public:
    size_t clientCount = 1;
    mutable std::vector<SentPacket> sent;

    size_t getNumClients() const override { return clientCount; }
    // A broadcast takes the packet over.
    void broadcast(ENetPacket* packet, network::PacketChannel channel) const override {
        sent.push_back(capture(packet, channel));
        enet_packet_destroy(packet);
    }
};

// A joined client that records what it would be sent.
class CapturingClient : public network::JoinedClient {
public:
    mutable std::vector<SentPacket> sent;

    // A send leaves the packet to its maker.
    void send(ENetPacket* packet, network::PacketChannel channel) const override {
        sent.push_back(capture(packet, channel));
    }
};

} // namespace qvl::test
