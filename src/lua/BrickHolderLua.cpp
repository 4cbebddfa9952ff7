// The script binding of bricks: a brick is a table {id, type = 4} with the brick metatable.
// The table holds no pointer; every use looks the id up, so a table that outlived its brick is
// caught rather than followed.
#include "lua/BrickHolderLua.h"

#include <lua.hpp>

#include "bricks/BrickHolder.h"
#include "core/Logger.h"
#include "lua/LuaObjectCache.h"

namespace qvl::lua {

namespace {

constexpr lua_Integer brickKind = static_cast<lua_Integer>(simulation::SimObjectType::brick);
constexpr lua_Integer highestId = 4294967295LL;

} // namespace

void makeBrickMetatable(lua_State* state, bricks::BrickHolder& store, std::string const& name, luaL_Reg* methods) {
    store.attachScripts(state, name);
    luaL_newmetatable(state, name.c_str());
    if (methods)
        luaL_setfuncs(state, methods, 0);
    lua_pushcfunction(state, LUA_objectIdsEqual);
    lua_setfield(state, -2, "__eq");
    lua_pushvalue(state, -1);
    lua_setfield(state, -2, "__index");
    lua_setglobal(state, name.c_str());
    delete[] methods;
}

void pushObject(lua_State* state, bricks::BrickHolder const& store, bricks::Brick const* brick) {
    if (pushCachedLuaObject(state, simulation::SimObjectType::brick, brick->id))
        return;
    lua_createtable(state, 0, 2);
    lua_pushinteger(state, static_cast<lua_Integer>(brick->id));
    lua_setfield(state, -2, "id");
    lua_pushinteger(state, brickKind);
    lua_setfield(state, -2, "type");
    setObjectMetatable(state, store.scriptMetatable().c_str());
    cacheLuaObject(state, simulation::SimObjectType::brick, brick->id);
}

bricks::Brick* popObject(lua_State* state, bricks::BrickHolder const& store) {
    LogScope scope("BrickHolder::popLua");
    if (lua_gettop(state) == 0) {
        error("Expected a brick");
        return nullptr;
    }
    long long type = 0, id = 0;
    // Raw reads: no script metamethod runs, and only a real brick table passes.
    bool wellFormed = lua_istable(state, -1) && rawIntegerField(state, -1, "type", type) && type == brickKind &&
                      rawIntegerField(state, -1, "id", id);
    lua_pop(state, 1);
    // An id outside the 32-bit range would otherwise wrap onto another brick.
    if (!wellFormed || id < 0 || id > highestId) {
        error("Expected a brick");
        return nullptr;
    }
    bricks::Brick* brick = store.find(static_cast<unsigned>(id));
    if (!brick)
        error("Brick with ID " + std::to_string(id) + " was removed");
    return brick;
}

} // namespace qvl::lua
