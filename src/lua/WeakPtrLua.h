#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <string>

#include <lua.hpp>

#include "core/Logger.h"
#include "lua/LuaObjectCache.h"

// Scripted object tables ("handles") and their "ptr" userdata: a full userdata whose block holds
// one weak reference to the object, with the kind's "_ptr" metatable (its only field is __gc). Only
// a full userdata carrying exactly that metatable is ever read back as a weak reference, so a table
// that a script forged (a file handle, a light userdata or another kind's "ptr") is never taken for
// an object.

namespace qvl::lua {

// [-0, +0, -] The weak reference held by a value that is a full userdata with the metatable of
// that name; null for anything else.
template <typename T>
std::weak_ptr<T>* toWeakPtr(lua_State* state, int index, char const* ptrMetatable) {
    if (lua_type(state, index) != LUA_TUSERDATA)
        return nullptr;
    return static_cast<std::weak_ptr<T>*>(luaL_testudata(state, index, ptrMetatable));
}

// [-0, +0, -] The weak reference in the raw "ptr" field of the table at `index`; null when the
// value there is not a table or its "ptr" is not this kind's userdata.
template <typename T>
std::weak_ptr<T>* getWeakPtrLua(lua_State* state, int index, char const* ptrMetatable) {
    if (!lua_istable(state, index))
        return nullptr;
    index = lua_absindex(state, index);
    lua_pushliteral(state, "ptr");
    lua_rawget(state, index);
    std::weak_ptr<T>* weak = toWeakPtr<T>(state, -1, ptrMetatable);
    lua_pop(state, 1);
    return weak;
}

// __gc of the "ptr" userdata, a closure whose upvalue 1 is the kind's "_ptr" metatable name.
// Releases the reference but leaves a valid empty weak_ptr behind: Lua may still reach a
// userdata after its finaliser ran. A script can fetch this function from the metatable and call
// it on anything, so only this kind's own userdata is touched.
template <typename T>
int LUA_collectWeakPtr(lua_State* state) {
    char const* ptrMetatable = lua_tostring(state, lua_upvalueindex(1));
    if (ptrMetatable)
        if (auto* weak = toWeakPtr<T>(state, 1, ptrMetatable))
            weak->reset();
    return 0;
}

// [-0, +1, m] A new "ptr" userdata holding a copy of the reference, with the metatable of that
// name (made with its __gc the first time).
template <typename T>
void pushWeakPtrLua(lua_State* state, std::weak_ptr<T> const& object, char const* ptrMetatable) {
    void* block = lua_newuserdatauv(state, sizeof(std::weak_ptr<T>), 1);
    new (block) std::weak_ptr<T>(object);
    if (luaL_newmetatable(state, ptrMetatable)) {
        lua_pushstring(state, ptrMetatable);
        lua_pushcclosure(state, LUA_collectWeakPtr<T>, 1);
        lua_setfield(state, -2, "__gc");
    }
    lua_setmetatable(state, -2);
}

// __eq of the kind metatables, a closure whose upvalue 1 is the kind's "_ptr" metatable name:
// true when both arguments are tables with equal integer raw "type" fields and raw "ptr" fields
// that are this kind's userdata referring to the same object, alive or gone.
template <typename T>
int LUA_weakPtrsEqual(lua_State* state) {
    bool equal = false;
    char const* ptrMetatable = lua_tostring(state, lua_upvalueindex(1));
    if (ptrMetatable && lua_gettop(state) == 2 && lua_istable(state, 1) && lua_istable(state, 2)) {
        lua_pushliteral(state, "type");
        lua_rawget(state, 1);
        lua_pushliteral(state, "type");
        lua_rawget(state, 2);
        bool sameType = lua_isinteger(state, -2) && lua_isinteger(state, -1) &&
                        lua_tointeger(state, -2) == lua_tointeger(state, -1);
        lua_pop(state, 2);
        auto* first = getWeakPtrLua<T>(state, 1, ptrMetatable);
        auto* second = getWeakPtrLua<T>(state, 2, ptrMetatable);
        equal = sameType && first && second && !first->owner_before(*second) && !second->owner_before(*first);
    }
    lua_pushboolean(state, equal);
    return 1;
}

// [-0, +1, m] Pushes the __eq closure of kind T for the "_ptr" metatable of that name.
template <typename T>
void pushWeakPtrsEqual(lua_State* state, char const* ptrMetatable) {
    lua_pushstring(state, ptrMetatable);
    lua_pushcclosure(state, LUA_weakPtrsEqual<T>, 1);
}

// [-0, +0, m] Makes the kind metatable `name` (a registry entry and a global of that name) with
// the methods (may be null), __eq for kind T and __index = itself.
template <typename T>
void makeKindMetatable(lua_State* state, char const* name, char const* ptrMetatable, luaL_Reg const* methods) {
    luaL_newmetatable(state, name);
    if (methods)
        luaL_setfuncs(state, methods, 0);
    pushWeakPtrsEqual<T>(state, ptrMetatable);
    lua_setfield(state, -2, "__eq");
    lua_pushvalue(state, -1);
    lua_setfield(state, -2, "__index");
    lua_setglobal(state, name);
}

// [-0, +1, m] Pushes the handle of an object of `kind`: the cached table while its "ptr" still
// refers to this very object, else a new {id, type, ptr} table with the metatable named by the
// global `metatable`, cached under (kind, id).
template <typename T>
void pushHandle(lua_State* state, std::shared_ptr<T> const& object, simulation::SimObjectType kind, uint32_t id,
                char const* metatable, char const* ptrMetatable) {
    if (pushCachedLuaObject(state, kind, id)) {
        auto* weak = getWeakPtrLua<T>(state, -1, ptrMetatable);
        if (weak && weak->lock() == object)
            return;
        lua_pop(state, 1);
    }
    lua_createtable(state, 0, 3);
    lua_pushinteger(state, static_cast<lua_Integer>(id));
    lua_setfield(state, -2, "id");
    lua_pushinteger(state, static_cast<lua_Integer>(kind));
    lua_setfield(state, -2, "type");
    pushWeakPtrLua<T>(state, std::weak_ptr<T>(object), ptrMetatable);
    lua_setfield(state, -2, "ptr");
    setObjectMetatable(state, metatable);
    cacheLuaObject(state, kind, id);
}

// [-1, +0, -] Pops the value on the top of the stack (always exactly one) as a handle of `kind`
// and returns its live object, or empty after logging why; `noun` names the kind in the messages
// ("SimObject", "JoinedClient"). Fields are read raw; only this kind's "ptr" userdata counts.
template <typename T>
std::shared_ptr<T> popHandle(lua_State* state, simulation::SimObjectType kind, char const* ptrMetatable,
                             std::string const& noun) {
    LogScope scope("popLua");
    if (!lua_istable(state, -1)) {
        lua_pop(state, 1);
        error("No table for supposed " + noun);
        return nullptr;
    }
    long long type = 0;
    if (!rawIntegerField(state, -1, "type", type)) {
        lua_pop(state, 1);
        error("No type field for supposed " + noun);
        return nullptr;
    }
    unsigned found = static_cast<unsigned>(type & 0xff);
    if (found != static_cast<unsigned>(kind)) {
        lua_pop(state, 1);
        // Players name the kind they were given.
        error(kind == simulation::SimObjectType::client
                  ? noun + " type mismatch: " + std::to_string(found) + ", invalid Lua cast"
                  : noun + " type mismatch, invalid Lua cast");
        return nullptr;
    }
    auto* weak = getWeakPtrLua<T>(state, -1, ptrMetatable);
    if (!weak) {
        lua_pop(state, 1);
        error("No ptr field for supposed " + noun);
        return nullptr;
    }
    std::shared_ptr<T> object = weak->lock();
    if (!object) {
        long long id = 0;
        if (rawIntegerField(state, -1, "id", id))
            error(noun + " with ID " + std::to_string(id) + " was deleted");
        else
            error(noun + " was deleted, could not get ID");
    }
    lua_pop(state, 1);
    return object;
}

} // namespace qvl::lua
