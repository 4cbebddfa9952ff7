#pragma once

struct lua_State;
struct luaL_Reg;

namespace qvl::lua {

// The light kind: point and spot lights that scripts place, fasten to dynamics and change.
// Every function checks its own arguments, logs one error line for a wrong call and returns
// nothing; the lights registry sends every change to the players.

// Registers createLight, getLightId, getLightIdx and getNumLights and returns the kind's 23
// methods (ended by an empty entry), allocated with new[]: the caller makes `metatable_light`
// from it and deletes it.
luaL_Reg* getLightFunctions(lua_State* state);

// createLight(x, y, z, r, g, b, brightness, flicker, coronaWidth) -> the new light
int LUA_createLight(lua_State* state);
// getLightId(netId), getLightIdx(index) -> the light; getNumLights() -> integer
int LUA_getLightId(lua_State* state);
int LUA_getLightIdx(lua_State* state);
int LUA_getNumLights(lua_State* state);

int LUA_lightDestroy(lua_State* state);
int LUA_lightGetPosition(lua_State* state);
int LUA_lightSetPosition(lua_State* state);
int LUA_lightGetColor(lua_State* state);
int LUA_lightSetColor(lua_State* state);
int LUA_lightGetBrightness(lua_State* state);
int LUA_lightSetBrightness(lua_State* state);
int LUA_lightGetFlicker(lua_State* state);
int LUA_lightSetFlicker(lua_State* state);
int LUA_lightGetBlink(lua_State* state);
int LUA_lightSetBlink(lua_State* state);
int LUA_lightGetCoronaWidth(lua_State* state);
int LUA_lightSetCoronaWidth(lua_State* state);
int LUA_lightGetRange(lua_State* state);
int LUA_lightGetDirection(lua_State* state);
int LUA_lightSetDirection(lua_State* state);
int LUA_lightGetConeAngle(lua_State* state);
int LUA_lightSetConeAngle(lua_State* state);
int LUA_lightGetSpin(lua_State* state);
int LUA_lightSetSpin(lua_State* state);
int LUA_lightGetShadows(lua_State* state);
int LUA_lightSetShadows(lua_State* state);
// attachToDynamic(dynamic[, meshName][, offsetX, offsetY, offsetZ])
int LUA_lightAttachToDynamic(lua_State* state);

} // namespace qvl::lua
