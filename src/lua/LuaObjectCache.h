#pragma once

#include "simulation/SimObject.h"

struct lua_State;

// The cache of scripted object tables: one table per (kind, id), kept in the registry table
// "Quorvale_objectTables", so that one object always yields the same table while it exists.
//
// Every access is raw, so no script metamethod runs while the host pushes or reads a table.

namespace qvl::lua {

// [-0, +(0|1), m] Pushes the cache table of one kind and answers true; when it (or the cache)
// is missing, makes it when `create` is set, else pushes nothing and answers false.
bool pushTypeCache(lua_State* state, simulation::SimObjectType kind, bool create);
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

// [-0, +0, -] True with the value when the raw field of the table at `index` holds an integer.
bool rawIntegerField(lua_State* state, int index, char const* field, long long& value);

// [-1, +1, -] Gives the new table on the top of the stack the metatable named by the global
// `name`, read raw from the globals table at this moment (a script that reassigns the global
// changes the tables made afterwards). When the global is not a table, the registry metatable of
// that name stands in; with neither the table stays without one. Set the table's fields before:
// a script may have given the metatable a __newindex.
void setObjectMetatable(lua_State* state, char const* name);

} // namespace qvl::lua
