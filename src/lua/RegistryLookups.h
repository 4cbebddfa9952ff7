#pragma once

#include <string>

#include <lua.hpp>

#include "core/Logger.h"
#include "lua/LuaArguments.h"
#include "lua/ObjHolderLua.h"

namespace qvl::lua {

// The look-ups of a kind's globals (getDynamicId, getStaticIdx, getNumStatics...), one shape
// for every registry. `noun` names the kind in the messages ("dynamic", "static") and
// `holderName` the registry ("dynamics", "statics"). Each answers the number of results.

// The shared bodies: `wrongCount` is the whole message of a wrong call, `missing` and
// `badIndex` the start of the others ("" logs nothing for a missing id).
template <typename T>
int pushById(lua_State* state, simulation::ObjHolder<T>* registry, std::string const& wrongCount,
             std::string const& holderName, std::string const& missing) {
    if (lua_gettop(state) != 1)
        return refuse(state, wrongCount);
    long long id = int32At(state, 1);
    lua_settop(state, 0);
    if (!registry)
        return refuse(state, holderName + " ObjHolder is null");
    auto object = id >= 0 ? registry->find(static_cast<uint32_t>(id)) : nullptr;
    if (!object) {
        if (!missing.empty())
            error(missing);
        return 0;
    }
    pushObject(state, *registry, object);
    return 1;
}

template <typename T>
int pushByIndex(lua_State* state, simulation::ObjHolder<T>* registry, std::string const& wrongCount,
                std::string const& holderName, std::string const& badIndex) {
    if (lua_gettop(state) != 1)
        return refuse(state, wrongCount);
    long long index = int32At(state, 1);
    lua_settop(state, 0);
    if (!registry)
        return refuse(state, holderName + " ObjHolder is null");
    size_t size = registry->objects.size();
    if (index < 0 || static_cast<size_t>(index) >= size)
        return refuse(state, badIndex + ", size: " + std::to_string(size) + ", index: " + std::to_string(index));
    pushObject(state, *registry, registry->objects[static_cast<size_t>(index)]);
    return 1;
}

// (netId) -> the object with that id, through the registry's id index.
template <typename T>
int pushObjectById(lua_State* state, simulation::ObjHolder<T>* registry, std::string const& global,
                   std::string const& noun, std::string const& holderName) {
    return pushById(state, registry, "Expected 1 arguments " + global + "(netId)", holderName,
                    "Invalid " + noun + " object id passed, does it exist?");
}

// (index) -> the object at that place of the registry's list, from 0.
template <typename T>
int pushObjectByIndex(lua_State* state, simulation::ObjHolder<T>* registry, std::string const& global,
                      std::string const& noun, std::string const& holderName) {
    return pushByIndex(state, registry, "Expected 1 arguments " + global + "(index)", holderName,
                       "Invalid " + noun + " object index passed");
}

// () -> the number of objects.
template <typename T>
int pushObjectCount(lua_State* state, simulation::ObjHolder<T>* registry, std::string const& global,
                    std::string const& holderName) {
    if (lua_gettop(state) != 0)
        return refuse(state, "Expected 0 arguments " + global + "()");
    if (!registry)
        return refuse(state, holderName + " ObjHolder is null");
    lua_pushinteger(state, static_cast<lua_Integer>(registry->objects.size()));
    return 1;
}

// The same look-ups for the light, emitter and rope kinds, whose messages read "Expected 1
// argument getLightId(netId)", "Invalid light id passed, does it exist?" and "Invalid light
// index passed, size: N, index: I". A missing id is logged only when `reportMissing`.
template <typename T>
int pushKindById(lua_State* state, simulation::ObjHolder<T>* registry, std::string const& global,
                 std::string const& noun, std::string const& holderName, bool reportMissing = true) {
    return pushById(state, registry, "Expected 1 argument " + global + "(netId)", holderName,
                    reportMissing ? "Invalid " + noun + " id passed, does it exist?" : "");
}

template <typename T>
int pushKindByIndex(lua_State* state, simulation::ObjHolder<T>* registry, std::string const& global,
                    std::string const& noun, std::string const& holderName) {
    return pushByIndex(state, registry, "Expected 1 argument " + global + "(index)", holderName,
                       "Invalid " + noun + " index passed");
}

} // namespace qvl::lua
