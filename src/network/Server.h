#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "network/JoinedClient.h"
#include "network/PacketChannel.h"

struct _ENetHost;
struct _ENetPacket;

namespace qvl::network {

// The server's ENet endpoint.
//
// Least form: the list of joined clients and the two sends that the brick store and the object
// registries use. Listening, the handshake and the dispatch of client requests come with the
// networking core.
class Server {
public:
    Server() = default;
    virtual ~Server() = default;
    Server(Server const&) = delete;
    Server& operator=(Server const&) = delete;

    // The number of joined clients (connected players, loaded or not).
    virtual size_t getNumClients() const;
    // Sends one made packet to every joined client that has been sent the join data; when all
    // of them have (or there are none) ENet's host broadcast takes it. A packet that no peer
    // took is freed. Virtual so that tests can capture what would be sent.
    virtual void broadcast(_ENetPacket* packet, PacketChannel channel) const;

    _ENetHost* host = nullptr;
    std::vector<std::shared_ptr<JoinedClient>> clients;
};

} // namespace qvl::network
