#pragma once

struct lua_State;
struct luaL_Reg;

namespace qvl::lua {

// The dynamic kind's globals and method table.
//
// So far the globals newDynamicType and createDynamic, so that a start script can register a
// type and make bodies; the other globals and the methods come with the dynamic kind.

// Registers the kind's globals in the state and returns the kind's method table (ended by an
// empty entry), allocated with new[]: the caller makes the metatable from it and deletes it.
luaL_Reg* getDynamicFunctions(lua_State* state);

// newDynamicType(scriptName, modelFilePath, scaleX, scaleY, scaleZ) -> the new type's id. The
// model is loaded without OpenGL (the cube, logged, when it fails or leaves the game folder); a
// scale component that is not finite or not above 0 is refused with an error line.
int LUA_newDynamicType(lua_State* state);
// createDynamic(typeID, x, y, z) -> the new dynamic at that place, upright. A position that is
// not finite is refused with an error line.
int LUA_createDynamic(lua_State* state);

} // namespace qvl::lua
