#pragma once

#include "simulation/SimObject.h"

struct lua_State;

namespace qvl::simulation {

// How the layers below the scripts forget the cached script tables of their objects: a removed
// object's table must not reach the next object a script asks for. The cache is the scripts'
// (lua/LuaObjectCache.h, a layer above), which fills these in when its code is loaded; while they
// are unset no table was ever cached, so there is nothing to forget.
struct ScriptTableForgetting {
    void (*one)(lua_State* state, SimObjectType kind, unsigned id) = nullptr;
    void (*kind)(lua_State* state, SimObjectType kind) = nullptr;
};
inline ScriptTableForgetting scriptTableForgetting;

// Drops the table cached for (kind, id); nothing when the state is null.
inline void forgetScriptTable(lua_State* state, SimObjectType kind, unsigned id) {
    if (scriptTableForgetting.one)
        scriptTableForgetting.one(state, kind, id);
}
// Drops every table cached for one kind; nothing when the state is null.
inline void forgetScriptTables(lua_State* state, SimObjectType kind) {
    if (scriptTableForgetting.kind)
        scriptTableForgetting.kind(state, kind);
}

} // namespace qvl::simulation
