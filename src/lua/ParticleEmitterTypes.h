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

} // namespace qvl::lua
