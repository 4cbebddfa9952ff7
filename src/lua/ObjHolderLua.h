#pragma once

// The script tables of a registry's objects: {id, type = kind, ptr = weak reference}, cached per
// (kind, id) so that one object always reaches scripts as the same table.

#include <memory>
#include <type_traits>

#include <lua.hpp>

#include "core/Logger.h"
#include "lua/WeakPtrLua.h"
#include "simulation/ObjHolder.h"

namespace qvl::lua {

// [-0, +(0|1), m] Pushes the object's table: the cached one while it still refers to this
// object, else a new one. Nothing, with "No metatable set for ObjHolder", without a metatable
// name. The object may be of a kind derived from the registry's (an item of the dynamics').
template <typename T>
void pushObject(lua_State* state, simulation::ObjHolder<T> const& registry,
                std::type_identity_t<std::shared_ptr<T>> const& object) {
    if (registry.luaMetatable.empty()) {
        error("No metatable set for ObjHolder");
        return;
    }
    char const* own = object->getLuaMetatable();
    pushHandle<T>(state, object, registry.kind, object->getID(), own ? own : registry.luaMetatable.c_str(),
                  registry.luaPtrMetatable.c_str());
}

// [-1, +0, -] Pops the value on the top of the stack (always exactly one) and returns the live
// object of that table in the registry, or empty after logging why.
template <typename T>
std::shared_ptr<T> popObject(lua_State* state, simulation::ObjHolder<T> const& registry) {
    return popHandle<T>(state, registry.kind, registry.luaPtrMetatable.c_str(), "SimObject");
}

} // namespace qvl::lua
