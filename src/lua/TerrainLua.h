#pragma once

struct lua_State;

namespace qvl::lua {

// The terrain globals of a server's scripts: getTerrain() gives the terrain folder's name (nil on
// the flat ground), getTerrainHeight(x, z) the ground's height there (0 on the flat ground, or
// after "Expected getTerrainHeight(x, z)" for anything but two finite numbers).
void registerTerrainFunctions(lua_State* state);

} // namespace qvl::lua
