#pragma once

#include <string>

struct lua_State;

namespace qvl::network {
class JoinedClient;
}
namespace qvl::server {
class ServerProgramData;
}
namespace qvl::simulation {
class Emitter;
struct EmitterTypeData;
struct ParticleTypeData;
} // namespace qvl::simulation

namespace qvl::lua {

// The registries of particle and emitter types (ServerProgramData::particleTypes and
// emitterTypes): scripts add and redefine types by name, a type's place in its list is its id
// on the wire, and nothing is ever removed. Every add is sent to the players as packet 26.

// addParticleType(name, table), addEmitterType(name, table): add or redefine the type; nothing
// is stored or sent when any key is refused.
int LUA_addParticleType(lua_State* state);
int LUA_addEmitterType(lua_State* state);
// getParticleTable(name), getEmitterTable(name) -> a table of keys that the add functions take
// back unchanged.
int LUA_getParticleTable(lua_State* state);
int LUA_getEmitterTable(lua_State* state);

// Packet 26: [26][kind: 0 particle, 1 emitter][u16 index][the type's record].
std::string makeParticleTypePacket(unsigned index, simulation::ParticleTypeData const& type);
std::string makeEmitterTypePacket(unsigned index, simulation::EmitterTypeData const& type);
// Part of the join data: every particle type, then every emitter type, each in index order,
// one packet 26 each on channel 0.
void sendParticleEmitterTypes(server::ServerProgramData const* pd, network::JoinedClient* client);

// Look-ups for the server's own code; each answers "none" while no server runs.
// The index of the emitter type of that exact name, or -1.
int findEmitterTypeIndex(std::string const& name);
bool emitterTypeExists(std::string const& name);
// The name of the most recently added emitter type whose uiName equals `uiName` ignoring letter
// case; empty when there is none.
std::string findEmitterTypeByUiName(std::string const& uiName);
// The emitter's type name; empty when its index names no type.
std::string getEmitterTypeName(simulation::Emitter const& emitter);
bool emitterTypeUsesEmitterColors(simulation::Emitter const& emitter);

} // namespace qvl::lua
