#include "lua/LuaObjectCache.h"

#include <lua.hpp>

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
        lua_pushvalue(state, -1);
        lua_setfield(state, LUA_REGISTRYINDEX, cacheName);
    }
    if (lua_rawgeti(state, -1, static_cast<lua_Integer>(kind)) != LUA_TTABLE) {
        lua_pop(state, 1);
        if (!make) {
            lua_pop(state, 1);
            lua_pushnil(state);
            return;
        }
        lua_newtable(state);
        lua_pushvalue(state, -1);
        lua_rawseti(state, -3, static_cast<lua_Integer>(kind));
    }
    lua_remove(state, -2);
}

// True with the integer value when the field of the table at `index` holds an integer.
bool rawInteger(lua_State* state, int index, char const* field, lua_Integer& value) {
    lua_pushstring(state, field);
    bool isInteger = lua_rawget(state, index) == LUA_TNUMBER && lua_isinteger(state, -1);
    if (isInteger)
        value = lua_tointeger(state, -1);
    lua_pop(state, 1);
    return isInteger;
}

} // namespace

bool pushCachedLuaObject(lua_State* state, simulation::SimObjectType kind, unsigned id) {
    pushKindTable(state, kind, false);
    if (lua_isnil(state, -1)) {
        lua_pop(state, 1);
        return false;
    }
    if (lua_rawgeti(state, -1, static_cast<lua_Integer>(id)) == LUA_TNIL) {
        lua_pop(state, 2);
        return false;
    }
    lua_remove(state, -2);
    return true;
}

void cacheLuaObject(lua_State* state, simulation::SimObjectType kind, unsigned id) {
    pushKindTable(state, kind, true);
    lua_pushvalue(state, -2);
    lua_rawseti(state, -2, static_cast<lua_Integer>(id));
    lua_pop(state, 1);
}

void forgetLuaObject(lua_State* state, simulation::SimObjectType kind, unsigned id) {
    if (!state)
        return;
    pushKindTable(state, kind, false);
    if (!lua_isnil(state, -1)) {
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
        lua_rawseti(state, -2, static_cast<lua_Integer>(kind));
    }
    lua_pop(state, 1);
}

int LUA_objectIdsEqual(lua_State* state) {
    lua_Integer typeA = 0, typeB = 0, idA = 0, idB = 0;
    bool equal = lua_istable(state, 1) && lua_istable(state, 2) && rawInteger(state, 1, "type", typeA) &&
                 rawInteger(state, 2, "type", typeB) && rawInteger(state, 1, "id", idA) &&
                 rawInteger(state, 2, "id", idB) && typeA == typeB && idA == idB;
    lua_pushboolean(state, equal);
    return 1;
}

} // namespace qvl::lua
