/*
 * Remembers the Lua table that stands for each simulation object, so that a later push can reuse
 * it. The cache is a table in the Lua registry that holds one table per object kind, which in turn
 * maps ids to object tables. Both levels are made when first needed for storing; looking up or
 * forgetting creates nothing. Their entries are strong references, so an object's table stays
 * alive until its id or its whole kind is forgotten.
 */
#include "lua/LuaObjectCache.h"

#include <lua.hpp>

#include "lua/QueuedFinalizers.h"

#include "simulation/ScriptTableForgetting.h"

namespace qvl::lua {

namespace {

constexpr char const* cacheName = "Quorvale_objectTables";

// [-0, +1, m] Pushes the cache's table of one kind, making it (and the cache) when asked.
// Pushes nil when it does not exist and `make` is false.
void pushKindTable(lua_State* state, simulation::SimObjectType kind, bool make) {
    if (lua_getfield(state, LUA_REGISTRYINDEX, cacheName) != LUA_TTABLE) {
        lua_pop(state, 1);
        if (!make) {
            lua_pushnil(state);
            return;
        }
        lua_newtable(state);
        // lua_setfield pops the value it stores, so a copy is stored and the original stays on the
        // stack for the next step.
        lua_pushvalue(state, -1);
        lua_setfield(state, LUA_REGISTRYINDEX, cacheName);
    }
    if (lua_rawgeti(state, -1, static_cast<lua_Integer>(kind)) != LUA_TTABLE) {
        lua_pop(state, 1);
        if (!make) {
            // Drops the cache table too, so that the nil is the only value added.
            lua_pop(state, 1);
            lua_pushnil(state);
            return;
        }
        lua_newtable(state);
        lua_pushvalue(state, -1);
        // The copy is at -1 and the new table at -2, which puts the cache table at -3.
        lua_rawseti(state, -3, static_cast<lua_Integer>(kind));
    }
    lua_remove(state, -2);
}

// The object registries sit below the scripts and forget cached tables through these; they are
// set before any table can be cached, as this file is what caches them.
[[maybe_unused]] bool const registriesForgetHere = [] {
    simulation::scriptTableForgetting = {forgetLuaObject, forgetLuaObjects};
    return true;
}();

} // namespace

bool rawIntegerField(lua_State* state, int index, char const* field, long long& value) {
    // Pushing the field name would shift a relative index: -1 would then mean the name instead of
    // the table.
    index = lua_absindex(state, index);
    lua_pushstring(state, field);
    // Raw, so no __index runs. A float such as 3.0 doesn't count as an integer here.
    bool isInteger = lua_rawget(state, index) == LUA_TNUMBER && lua_isinteger(state, -1);
    if (isInteger)
        value = lua_tointeger(state, -1);
    lua_pop(state, 1);
    return isInteger;
}

bool pushTypeCache(lua_State* state, simulation::SimObjectType kind, bool create) {
    pushKindTable(state, kind, create);
    if (lua_isnil(state, -1)) {
        lua_pop(state, 1);
        return false;
    }
    return true;
}

void setObjectMetatable(lua_State* state, char const* name) {
    // A table under this name in the globals wins over the one in the registry. Raw access keeps
    // metamethods on the globals from running.
    lua_rawgeti(state, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
    lua_pushstring(state, name);
    lua_rawget(state, -2);
    lua_remove(state, -2);
    if (!lua_istable(state, -1)) {
        lua_pop(state, 1);
        luaL_getmetatable(state, name);
    }
    if (lua_istable(state, -1))
        // A script may have given the kind's metatable a __gc.
        QueuedFinalizers::setMetatable(state, -2);
    else
        lua_pop(state, 1);
}

bool pushCachedLuaObject(lua_State* state, simulation::SimObjectType kind, unsigned id) {
    if (!pushTypeCache(state, kind, false))
        return false;
    if (lua_rawgeti(state, -1, static_cast<lua_Integer>(id)) != LUA_TTABLE) {
        // Removes both the value that is no table and the kind's table, restoring the stack.
        lua_pop(state, 2);
        return false;
    }
    lua_remove(state, -2);
    return true;
}

// Expects the object's table on top of the stack and leaves it there. An earlier entry for the id
// is replaced.
void cacheLuaObject(lua_State* state, simulation::SimObjectType kind, unsigned id) {
    pushKindTable(state, kind, true);
    lua_pushvalue(state, -2);
    lua_rawseti(state, -2, static_cast<lua_Integer>(id));
    lua_pop(state, 1);
}

void forgetLuaObject(lua_State* state, simulation::SimObjectType kind, unsigned id) {
    // Without a Lua state there is no cache to clean.
    if (!state)
        return;
    pushKindTable(state, kind, false);
    if (!lua_isnil(state, -1)) {
        // Storing nil removes the entry.
        lua_pushnil(state);
        lua_rawseti(state, -2, static_cast<lua_Integer>(id));
    }
    lua_pop(state, 1);
}

void forgetLuaObjects(lua_State* state, simulation::SimObjectType kind) {
    if (!state)
        return;
    if (lua_getfield(state, LUA_REGISTRYINDEX, cacheName) == LUA_TTABLE) {
        lua_pushnil(state);
        // Drops all ids of the kind at once; the next cacheLuaObject makes a new table for it.
        lua_rawseti(state, -2, static_cast<lua_Integer>(kind));
    }
    lua_pop(state, 1);
}

int LUA_objectIdsEqual(lua_State* state) {
    long long typeA = 0, typeB = 0, idA = 0, idB = 0;
    // Two different tables are equal when both type and id match. Wrong arguments or missing
    // fields give false, not an error.
    bool equal = lua_gettop(state) == 2 && lua_istable(state, 1) && lua_istable(state, 2) &&
                 rawIntegerField(state, 1, "type", typeA) && rawIntegerField(state, 2, "type", typeB) &&
                 rawIntegerField(state, 1, "id", idA) && rawIntegerField(state, 2, "id", idB) && typeA == typeB &&
                 idA == idB;
    lua_pushboolean(state, equal);
    return 1;
}

} // namespace qvl::lua
