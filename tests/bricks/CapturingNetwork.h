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

inline SentPacket capture(ENetPacket* packet, network::PacketChannel channel) {
    SentPacket sent{channel, (packet->flags & ENET_PACKET_FLAG_RELIABLE) != 0,
                    std::string(reinterpret_cast<char const*>(packet->data), packet->dataLength)};
    enet_packet_destroy(packet);
    return sent;
}

// A server that records what it would broadcast, with a settable number of clients.
class CapturingServer : public network::Server {
public:
    size_t clientCount = 1;
    mutable std::vector<SentPacket> sent;

    size_t getNumClients() const override { return clientCount; }
    void broadcast(ENetPacket* packet, network::PacketChannel channel) const override {
        sent.push_back(capture(packet, channel));
    }
};

// A joined client that records what it would be sent.
class CapturingClient : public network::JoinedClient {
public:
    mutable std::vector<SentPacket> sent;

    void send(ENetPacket* packet, network::PacketChannel channel) const override {
        sent.push_back(capture(packet, channel));
    }
};

} // namespace qvl::test
