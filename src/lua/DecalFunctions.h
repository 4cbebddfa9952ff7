#pragma once

#include <cstdint>

struct lua_State;

namespace qvl::lua {

// The world decals' script globals: they define decal types and place, limit and clear decals in
// the server-wide state (lua/HostedServer.h), and tell the players at once (server/ServerDecals.h
// sends the rest). A wrong call logs one error line and changes nothing; no Lua error is raised.

// Registers addDecalType, addDecal, clearDecals, setMaxDecals, getMaxDecals and getNumDecals.
void registerDecalFunctions(lua_State* state);
// Seeds the generator of the rolls that addDecal picks when a script gives none.
void seedDecalRolls(uint32_t seed);

} // namespace qvl::lua
