// The script binding of bricks: a brick is a table {id, type = 4} with the brick metatable.
// The table holds no pointer; every use looks the id up, so a table that outlived its brick is
// caught rather than followed.
#include "bricks/BrickHolder.h"

#include <lua.hpp>

#include "core/Logger.h"
#include "lua/LuaObjectCache.h"

namespace qvl::bricks {

namespace {

constexpr lua_Integer brickKind = static_cast<lua_Integer>(simulation::SimObjectType::brick);
constexpr lua_Integer highestId = 4294967295LL;

// [-0, +0, -] True with the value when the raw field of the table at `index` is an integer.
bool rawIntegerField(lua_State* state, int index, char const* field, lua_Integer& value) {
    lua_pushstring(state, field);
    bool isInteger = lua_rawget(state, index < 0 ? index - 1 : index) == LUA_TNUMBER && lua_isinteger(state, -1);
    if (isInteger)
        value = lua_tointeger(state, -1);
    lua_pop(state, 1);
    return isInteger;
}

} // namespace

void BrickHolder::makeLuaMetatable(lua_State* state, std::string const& name, luaL_Reg* methods) {
    metatableName = name;
    luaState = state;
    luaL_newmetatable(state, name.c_str());
    if (methods)
        luaL_setfuncs(state, methods, 0);
    lua_pushcfunction(state, lua::LUA_objectIdsEqual);
    lua_setfield(state, -2, "__eq");
    lua_pushvalue(state, -1);
    lua_setfield(state, -2, "__index");
    lua_setglobal(state, name.c_str());
    delete[] methods;
}

void BrickHolder::pushLua(lua_State* state, Brick const* brick) const {
    if (lua::pushCachedLuaObject(state, simulation::SimObjectType::brick, brick->id))
        return;
    lua_createtable(state, 0, 2);
    // A script may have replaced the global; the registered metatable stands in for anything
    // that is not a table.
    if (lua_getglobal(state, metatableName.c_str()) != LUA_TTABLE) {
        lua_pop(state, 1);
        luaL_getmetatable(state, metatableName.c_str());
    }
    if (lua_istable(state, -1))
        lua_setmetatable(state, -2);
    else
        lua_pop(state, 1);
    lua_pushinteger(state, static_cast<lua_Integer>(brick->id));
    lua_setfield(state, -2, "id");
    lua_pushinteger(state, brickKind);
    lua_setfield(state, -2, "type");
    lua::cacheLuaObject(state, simulation::SimObjectType::brick, brick->id);
}

Brick* BrickHolder::popLua(lua_State* state) const {
    LogScope scope("BrickHolder::popLua");
    if (lua_gettop(state) == 0) {
        error("Expected a brick");
        return nullptr;
    }
    lua_Integer type = 0, id = 0;
    // Raw reads: no script metamethod runs, and only a real brick table passes.
    bool wellFormed = lua_istable(state, -1) && rawIntegerField(state, -1, "type", type) && type == brickKind &&
                      rawIntegerField(state, -1, "id", id);
    lua_pop(state, 1);
    // An id outside the 32-bit range would otherwise wrap onto another brick.
    if (!wellFormed || id < 0 || id > highestId) {
        error("Expected a brick");
        return nullptr;
    }
    Brick* brick = find(static_cast<unsigned>(id));
    if (!brick)
        error("Brick with ID " + std::to_string(id) + " was removed");
    return brick;
}

} // namespace qvl::bricks
