#pragma once

#include <string>

#include "lua/HostedServer.h"
#include "network/JoinedClient.h"
#include "network/Server.h"
#include "server/ServerProgramData.h"

namespace qvl::lua {

// How the script bindings send what an object operation built: on the events channel, to every
// player with its join data, or to one. An empty packet (a refused change) sends nothing.
inline void broadcastPacket(lua_State* state, std::string const& packet) {
    if (network::Server* endpoint = serverEndpoint(state); endpoint && !packet.empty())
        endpoint->broadcast(packet.data(), static_cast<unsigned>(packet.size()), network::PacketChannel::events);
}

inline void sendPacket(network::JoinedClient const& client, std::string const& packet) {
    if (!packet.empty())
        client.send(packet.data(), static_cast<unsigned>(packet.size()), network::PacketChannel::events);
}

} // namespace qvl::lua
