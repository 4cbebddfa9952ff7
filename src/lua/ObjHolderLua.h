#pragma once

// The script tables of a registry's objects: {id, type = kind, ptr = weak reference}, cached per
// (kind, id) so that one object always reaches scripts as the same table.

#include <lua.hpp>

#include "core/Logger.h"
#include "lua/WeakPtrLua.h"
#include "simulation/ObjHolder.h"

namespace qvl::simulation {

template <typename T>
void ObjHolder<T>::pushLua(lua_State* state, std::shared_ptr<T> const& object) {
    if (luaMetatable.empty()) {
        error("No metatable set for ObjHolder");
        return;
    }
    char const* own = object->getLuaMetatable();
    lua::pushHandle<T>(state, object, kind, object->getID(), own ? own : luaMetatable.c_str(), luaPtrMetatable.c_str());
}

template <typename T>
std::shared_ptr<T> ObjHolder<T>::popLua(lua_State* state) const {
    return lua::popHandle<T>(state, kind, luaPtrMetatable.c_str(), "SimObject");
}

} // namespace qvl::simulation
