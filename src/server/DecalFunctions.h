#pragma once

#include <cstdint>
#include <string>

#include "server/ServerProgramData.h"

struct lua_State;

namespace qvl::network {
class JoinedClient;
class Server;
} // namespace qvl::network

namespace qvl::environment {

// The world decals of a server: the script globals that define decal types and place, limit and
// clear decals in the server-wide state (server::LUA_pd), and the senders of packet 48 that tell
// the players. A wrong call logs one error line and changes nothing; no Lua error is raised.

// Registers addDecalType, addDecal, clearDecals, setMaxDecals, getMaxDecals and getNumDecals.
void registerDecalFunctions(lua_State* state);
// Seeds the generator of the rolls that addDecal picks when a script gives none.
void seedDecalRolls(uint32_t seed);

// Packet 48, a decal type: [48][0][u16 id][name length][name][material length][material].
std::string makeDecalTypePacket(uint16_t id, server::ServerProgramData::DecalType const& type);
// Every decal type to a joining player, in order of id, on channel 0.
void sendDecalTypes(server::ServerProgramData const* data, network::JoinedClient* client);
// The decals a player that finished loading lacks: all but those the next broadcast carries.
void sendDecals(server::ServerProgramData const* data, network::JoinedClient* client);
// Once a tick: drops the decals whose brick went, broadcasts the decals added since the last
// call and then a changed maximum.
void sendNewDecals(server::ServerProgramData* data, network::Server const* server);

} // namespace qvl::environment
