#pragma once

#include "simulation/SimObject.h"

struct lua_State;

// The cache of scripted object tables: one table per (kind, id), kept in the registry table
// "Quorvale_objectTables", so that one object always yields the same table while it exists.
//
// Least form: the cache and the equality metamethod that the brick store needs. The object
// kinds' metatables and the rest of the scripting core come with that subsystem.

namespace qvl::lua {

// [-0, +(0|1), -] Pushes the table cached for (kind, id) and answers true; pushes nothing and
// answers false when none is cached.
bool pushCachedLuaObject(lua_State* state, simulation::SimObjectType kind, unsigned id);
// [-0, +0, -] Caches the table on the top of the stack under (kind, id), leaving it there.
void cacheLuaObject(lua_State* state, simulation::SimObjectType kind, unsigned id);
// Drops one cached table; nothing when the state is null.
void forgetLuaObject(lua_State* state, simulation::SimObjectType kind, unsigned id);
// Drops every cached table of one kind; nothing when the state is null.
void forgetLuaObjects(lua_State* state, simulation::SimObjectType kind);

// __eq(a, b) of object tables: equal when their "type" fields are equal integers and their "id"
// fields are equal integers. Reads the fields raw, so no script metamethod runs.
int LUA_objectIdsEqual(lua_State* state);

} // namespace qvl::lua
