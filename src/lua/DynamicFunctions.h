#pragma once

struct lua_State;
struct luaL_Reg;

namespace qvl::lua {

// The dynamic kind's twelve globals and its method table (DynamicMethods.h). Every global
// checks its own arguments, logs one error line for a wrong call and then returns nothing.

// Registers the globals in the state and returns the kind's 48 methods (ended by an empty
// entry), allocated with new[]: the caller makes the metatable from it and deletes it.
luaL_Reg* getDynamicFunctions(lua_State* state);

// newDynamicType(scriptName, modelFilePath, scaleX, scaleY, scaleZ) -> the new type's id. The
// model is loaded without OpenGL (the cube, logged, when it fails or leaves the game folder); a
// scale component that is not finite or not above 0 is refused with an error line.
int LUA_newDynamicType(lua_State* state);
// createDynamic(typeID, x, y, z) -> the new dynamic at that place, upright. A position that is
// not finite is a wrong call.
int LUA_createDynamic(lua_State* state);
// getDynamicId(netId), getDynamicIdx(index) -> the dynamic; dynamicExists(netId) -> boolean;
// getNumDynamics() -> integer.
int LUA_getDynamicId(lua_State* state);
int LUA_dynamicExists(lua_State* state);
int LUA_getDynamicIdx(lua_State* state);
int LUA_getNumDynamics(lua_State* state);
// getTypeNodePosition(typeID, nodeName) -> x, y, z; getTypeMeshBounds(typeID, meshName) -> the
// six bounds; getDynamicType(scriptName) -> id or nil.
int LUA_getTypeNodePosition(lua_State* state);
int LUA_getTypeMeshBounds(lua_State* state);
int LUA_getDynamicType(lua_State* state);
// addAnimation(typeID, animationName, startFrame, endFrame, speed, fadeInMS, fadeOutMS).
int LUA_addAnimation(lua_State* state);
// addProjectile(typeID, x, y, z, velX, velY, velZ[, tag[, shooter]]) -> the projectile.
int LUA_addProjectile(lua_State* state);

} // namespace qvl::lua
