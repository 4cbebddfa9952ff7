#pragma once

#include <cstdint>

#include "network/PacketChannel.h"

struct _ENetPacket;
struct _ENetPeer;

namespace qvl::network {

// The server's record of one connected player.
//
// Least form: the peer and the join-data flag, enough for the brick store to send to one
// client. The full record (name, account, ping, handshake state) comes with the networking core.
class JoinedClient {
public:
    explicit JoinedClient(_ENetPeer* peer = nullptr) : peer(peer) {}
    virtual ~JoinedClient() = default;
    JoinedClient(JoinedClient const&) = delete;
    JoinedClient& operator=(JoinedClient const&) = delete;

    // Sends one made packet on the channel when the peer is connected. The packet belongs to
    // ENet afterwards; one that nobody took is freed here. A refusal by ENet is logged.
    // Virtual so that tests can capture what would be sent.
    virtual void send(_ENetPacket* packet, PacketChannel channel) const;

    // Hands the packet to ENet without freeing it on refusal: true when the peer took it.
    // Server::broadcast uses this to offer one packet to several peers.
    bool trySend(_ENetPacket* packet, PacketChannel channel) const;

    _ENetPeer* peer = nullptr;
    bool sentJoinData = false; // the type tables went out; broadcasts reach this client
};

} // namespace qvl::network
