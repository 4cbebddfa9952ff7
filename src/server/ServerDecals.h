#pragma once

#include <cstdint>
#include <string>

#include "server/ServerProgramData.h"

namespace qvl::network {
class JoinedClient;
class Server;
} // namespace qvl::network

namespace qvl::server {

// The world decals of a server as its players get them: the decal types and decals that its
// scripts define and place (lua/DecalFunctions.h) go out as packet 48.

// Packet 48, a decal type: [48][0][u16 id][name length][name][material length][material].
std::string makeDecalTypePacket(uint16_t id, server::ServerProgramData::DecalType const& type);
// Every decal type to a joining player, in order of id, on channel 0.
void sendDecalTypes(server::ServerProgramData const* data, network::JoinedClient* client);
// The decals a player that finished loading lacks: all but those the next broadcast carries.
void sendDecals(server::ServerProgramData const* data, network::JoinedClient* client);
// Once a tick: drops the decals whose brick went, broadcasts the decals added since the last
// call and then a changed maximum.
void sendNewDecals(server::ServerProgramData* data, network::Server const* server);

} // namespace qvl::server
