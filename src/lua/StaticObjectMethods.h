#pragma once

struct lua_State;
struct luaL_Reg;

namespace qvl::lua {

// The static object kind: models that scripts place and that never move. Every function checks
// its own arguments, logs one error line for a wrong call and then returns nothing.

// Registers createStatic, getStaticId, getStaticIdx and getNumStatics and returns the kind's
// twelve methods (ended by an empty entry), allocated with new[]: the caller makes the
// metatable `metatable_static` from it and deletes it.
luaL_Reg* getStaticFunctions(lua_State* state);

// createStatic(typeID, x, y, z) -> the new static object, upright; a position that is not finite
// is a wrong call.
int LUA_createStatic(lua_State* state);
// getStaticId(netId), getStaticIdx(index) -> the static object; getNumStatics() -> integer.
int LUA_getStaticId(lua_State* state);
int LUA_getStaticIdx(lua_State* state);
int LUA_getNumStatics(lua_State* state);

int LUA_staticDestroy(lua_State* state);
int LUA_staticGetPosition(lua_State* state);
int LUA_staticGetRotation(lua_State* state);
int LUA_staticGetFriction(lua_State* state);
int LUA_staticGetRestitution(lua_State* state);
int LUA_staticSetFriction(lua_State* state);
int LUA_staticSetRestitution(lua_State* state);
int LUA_staticSetMeshColor(lua_State* state);
int LUA_staticSetHighlight(lua_State* state);
int LUA_staticClearHighlight(lua_State* state);
int LUA_staticSetColliding(lua_State* state);
int LUA_staticSetHidden(lua_State* state);

} // namespace qvl::lua
