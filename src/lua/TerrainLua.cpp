/*
 * Gives Lua scripts two read-only globals about the ground of the server their state belongs to.
 * Each looks the server data up again on every call and pushes one result, so a state without
 * server data gets the same answer as flat ground.
 */
#include "lua/TerrainLua.h"

#include <lua.hpp>

#include "core/Logger.h"
#include "lua/HostedServer.h"
#include "lua/LuaArguments.h"
#include "server/ServerProgramData.h"
#include "simulation/Terrain.h"

namespace qvl::lua {

namespace {

int LUA_getTerrain(lua_State* state) {
    lua_settop(state, 0);
    auto const* data = serverData(state);
    if (data && data->terrain)
        lua_pushlstring(state, data->terrain->folderName.data(), data->terrain->folderName.size());
    else
        lua_pushnil(state);
    return 1;
}

int LUA_getTerrainHeight(lua_State* state) {
    LogScope scope("LUA_getTerrainHeight");
    float x = 0, z = 0;
    // The count is compared first, so a third argument is refused as well as a missing one.
    bool fits = lua_gettop(state) == 2 && lua::readFiniteFloat(state, 1, x) && lua::readFiniteFloat(state, 2, z);
    lua_settop(state, 0);
    if (!fits)
        error("Expected getTerrainHeight(x, z)");
    auto const* data = serverData(state);
    lua_pushnumber(state, fits && data && data->terrain ? data->terrain->heightAt(x, z) : 0.0f);
    return 1;
}

} // namespace

void registerTerrainFunctions(lua_State* state) {
    static luaL_Reg const functions[] = {
        {"getTerrain", LUA_getTerrain},
        {"getTerrainHeight", LUA_getTerrainHeight},
        {nullptr, nullptr},
    };
    registerGlobals(state, functions);
}

} // namespace qvl::lua
