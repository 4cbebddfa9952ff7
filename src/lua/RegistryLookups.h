#pragma once

#include <string>

#include <lua.hpp>

#include "lua/LuaArguments.h"
#include "network/ObjHolderLua.h"

namespace qvl::lua {

// The look-ups of a kind's globals (getDynamicId, getStaticIdx, getNumStatics...), one shape
// for every registry. `noun` names the kind in the messages ("dynamic", "static") and
// `holderName` the registry ("dynamics", "statics"). Each answers the number of results.

// (netId) -> the object with that id, through the registry's id index.
template <typename T>
int pushObjectById(lua_State* state, network::ObjHolder<T>* registry, std::string const& global,
                   std::string const& noun, std::string const& holderName) {
    if (lua_gettop(state) != 1)
        return refuse(state, "Expected 1 arguments " + global + "(netId)");
    long long id = int32At(state, 1);
    lua_settop(state, 0);
    if (!registry)
        return refuse(state, holderName + " ObjHolder is null");
    auto object = id >= 0 ? registry->find(static_cast<uint32_t>(id)) : nullptr;
    if (!object)
        return refuse(state, "Invalid " + noun + " object id passed, does it exist?");
    registry->pushLua(state, object);
    return 1;
}

// (index) -> the object at that place of the registry's list, from 0.
template <typename T>
int pushObjectByIndex(lua_State* state, network::ObjHolder<T>* registry, std::string const& global,
                      std::string const& noun, std::string const& holderName) {
    if (lua_gettop(state) != 1)
        return refuse(state, "Expected 1 arguments " + global + "(index)");
    long long index = int32At(state, 1);
    lua_settop(state, 0);
    if (!registry)
        return refuse(state, holderName + " ObjHolder is null");
    size_t size = registry->objects.size();
    if (index < 0 || static_cast<size_t>(index) >= size)
        return refuse(state, "Invalid " + noun + " object index passed, size: " + std::to_string(size) +
                                 ", index: " + std::to_string(index));
    registry->pushLua(state, registry->objects[static_cast<size_t>(index)]);
    return 1;
}

// () -> the number of objects.
template <typename T>
int pushObjectCount(lua_State* state, network::ObjHolder<T>* registry, std::string const& global,
                    std::string const& holderName) {
    if (lua_gettop(state) != 0)
        return refuse(state, "Expected 0 arguments " + global + "()");
    if (!registry)
        return refuse(state, holderName + " ObjHolder is null");
    lua_pushinteger(state, static_cast<lua_Integer>(registry->objects.size()));
    return 1;
}

} // namespace qvl::lua
