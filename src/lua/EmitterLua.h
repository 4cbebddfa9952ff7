#pragma once

#include <memory>
#include <string>

#include <glm/vec3.hpp>

struct lua_State;
struct luaL_Reg;

namespace qvl::simulation {
class Emitter;
}

namespace qvl::lua {

// The emitter kind: sources of particles of one emitter type, free in the world or riding on a
// dynamic, a brick or a vehicle. The server keeps and replicates their state; the players make
// the particles. Every function checks its own arguments, logs one error line for a wrong call
// and returns nothing.

// Registers addParticleType, addEmitterType, getParticleTable, getEmitterTable (see
// ParticleEmitterTypes.h), addEmitter, getEmitterId, getEmitterIdx and getNumEmitters, and
// returns the kind's 14 methods (ended by an empty entry), allocated with new[]: the caller
// makes `metatable_emitter` from it and deletes it.
luaL_Reg* getEmitterFunctions(lua_State* state);

// addEmitter(typeName[, x, y, z]) -> the new emitter
int LUA_addEmitter(lua_State* state);
// getEmitterId(netId), getEmitterIdx(index) -> the emitter; getNumEmitters() -> integer
int LUA_getEmitterId(lua_State* state);
int LUA_getEmitterIdx(lua_State* state);
int LUA_getNumEmitters(lua_State* state);

// destroy() and remove()
int LUA_emitterDestroy(lua_State* state);
int LUA_emitterGetPosition(lua_State* state);
int LUA_emitterSetPosition(lua_State* state);
int LUA_emitterGetTypeName(lua_State* state);
int LUA_emitterSetType(lua_State* state);
int LUA_emitterAttachToDynamic(lua_State* state);
// attachToBrick(brick or nil): nil frees the emitter where it is.
int LUA_emitterAttachToBrick(lua_State* state);
int LUA_emitterAttachToVehicle(lua_State* state);
int LUA_emitterSetColor(lua_State* state);
int LUA_emitterGetColor(lua_State* state);
int LUA_emitterSetScale(lua_State* state);
int LUA_emitterGetScale(lua_State* state);
// aimWith(dynamic, range) or aimWith(nil)
int LUA_emitterAimWith(lua_State* state);

} // namespace qvl::lua
