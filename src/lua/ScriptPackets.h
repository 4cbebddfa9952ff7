#pragma once

#include <string>

#include "network/JoinedClient.h"
#include "network/Server.h"
#include "server/ServerProgramData.h"

namespace qvl::lua {

// How the script bindings send what an object operation built: on the events channel, to every
// player with its join data, or to one. An empty packet (a refused change) sends nothing.
inline void broadcastPacket(std::string const& packet) {
    if (server::LUA_server && !packet.empty())
        server::LUA_server->broadcast(packet.data(), static_cast<unsigned>(packet.size()),
                                      network::PacketChannel::events);
}

inline void sendPacket(network::JoinedClient const& client, std::string const& packet) {
    if (!packet.empty())
        client.send(packet.data(), static_cast<unsigned>(packet.size()), network::PacketChannel::events);
}

} // namespace qvl::lua
