#pragma once

struct lua_State;
struct luaL_Reg;

namespace qvl::lua {

// The rope kind: ropes between two ends, each a point in the world, a dynamic, a brick or a
// vehicle, that keep their ends at most their length apart. Every function checks its own
// arguments, logs one error line for a wrong call and returns nothing.

// Registers createRope, getRopeId, getRopeIdx and getNumRopes, adds attachByRope,
// attachByRopeBrick and clearRopes to the dynamic and item metatables (those that exist), and
// returns the kind's 15 methods (ended by an empty entry), allocated with new[]: the caller
// makes `metatable_rope` from it and deletes it.
luaL_Reg* getRopeFunctions(lua_State* state);

// createRope(endA, endB[, length[, links]]) -> the new rope; an end is a dynamic, a vehicle, a
// brick or a table {x, y, z}. Without a length above 0 the rope is as long as its span.
int LUA_createRope(lua_State* state);
int LUA_getRopeId(lua_State* state);
int LUA_getRopeIdx(lua_State* state);
// getNumRopes() -> integer, whatever the arguments
int LUA_getNumRopes(lua_State* state);

// dynamic:attachByRope(otherDynamic[, links]), dynamic:attachByRopeBrick(brick[, links]) -> rope
int LUA_dynamicAttachByRope(lua_State* state);
int LUA_dynamicAttachByRopeBrick(lua_State* state);
// dynamic:clearRopes() -> how many ropes tied to the dynamic were removed
int LUA_dynamicClearRopes(lua_State* state);

int LUA_ropeDestroy(lua_State* state);
int LUA_ropeGetLength(lua_State* state);
int LUA_ropeSetLength(lua_State* state);
int LUA_ropeGetSpan(lua_State* state);
int LUA_ropeGetLinks(lua_State* state);
int LUA_ropeSetLinks(lua_State* state);
int LUA_ropeGetWidth(lua_State* state);
int LUA_ropeSetWidth(lua_State* state);
int LUA_ropeGetColor(lua_State* state);
int LUA_ropeSetColor(lua_State* state);
int LUA_ropeGetEnd(lua_State* state);
int LUA_ropeSetEnd(lua_State* state);
int LUA_ropeDrawOn(lua_State* state);
int LUA_ropeGetBends(lua_State* state);
int LUA_ropeSetBends(lua_State* state);

} // namespace qvl::lua
