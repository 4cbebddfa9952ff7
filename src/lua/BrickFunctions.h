#pragma once

#include <cstdint>
#include <string>

#include <glm/gtc/type_precision.hpp>

struct lua_State;
struct luaL_Reg;

namespace qvl::bricks {
class Brick;
class BrickHolder;
} // namespace qvl::bricks

namespace qvl::lua {

// The brick kind of scripts: a brick is the table {id, type = 4} with `metatable_brick`. The
// globals create, find, count and clear bricks and save and load builds; the methods read and
// change one brick. Every function checks its own arguments, logs one error line for a wrong
// call and returns nothing; no Lua error is raised.

// Registers the brick and build globals and returns the brick methods (ended by an empty entry),
// allocated with new[]: the caller hands it to makeBrickMetatable, which frees it.
luaL_Reg* getBrickFunctions(lua_State* state);

// The server's brick store, or null without a server.
bricks::BrickHolder* serverBricks(lua_State* state);
// [-0, +0, -] The brick named by the table at stack slot 1; null (the cause logged by
// popObject) when it is no brick table or its brick was removed.
bricks::Brick* brickArgument(lua_State* state);
// One script colour component (nominally 0 to 1) as a byte: component × 255 + 0.5 truncated,
// 0 below, 255 above and 0 for a value that is not a number at all (NaN).
uint8_t colorByteFromScript(double component);
// [-0, +0, -] The colour of the four numbers from stack slot `first` on (a value that is no
// number counts as 0).
glm::u8vec4 colorArguments(lua_State* state, int first);

// Conversions of script numbers, tested in double precision before converting, so that a
// number that is not finite or lies outside the target never reaches an undefined conversion.
// True with the value truncated towards zero when that lies within [low, high].
bool truncatedInRange(double value, double low, double high, long long& out);
// True with the floor of the value when it fits a signed 32-bit integer.
bool flooredInt32(double value, int32_t& out);

// addBrick(x, y, z, width, height, length, r, g, b, a[, angleID]) -> brick or nil
int LUA_addBrick(lua_State* state);
// addSpecialBrick(x, y, z, typeName, r, g, b, a[, angleID]) -> brick or nil
int LUA_addSpecialBrick(lua_State* state);
// getNumBricks() -> integer
int LUA_getNumBricks(lua_State* state);
// getBrickChanges() -> integer, the brick store's changeCount
int LUA_getBrickChanges(lua_State* state);
// getBrickIdx(index) -> brick
int LUA_getBrickIdx(lua_State* state);
// getNumNamedBricks(name) -> integer
int LUA_getNumNamedBricks(lua_State* state);
// getNamedBrickIdx(name, index) -> brick
int LUA_getNamedBrickIdx(lua_State* state);
// getBrickId(id) -> brick or nil
int LUA_getBrickId(lua_State* state);
// getBrickAt(x, y, z) -> brick or nil
int LUA_getBrickAt(lua_State* state);
// clearAllBricks()
int LUA_clearAllBricks(lua_State* state);

// The brick's own properties (BrickMethods.cpp).
int LUA_brickGetPosition(lua_State* state);
int LUA_brickGetDimensions(lua_State* state);
int LUA_brickGetAngleID(lua_State* state);
int LUA_brickGetColor(lua_State* state);
int LUA_brickSetColor(lua_State* state);
int LUA_brickIsColliding(lua_State* state);
int LUA_brickSetColliding(lua_State* state);
int LUA_brickGetOwner(lua_State* state);
int LUA_brickGetName(lua_State* state);
int LUA_brickSetName(lua_State* state);
int LUA_brickRemove(lua_State* state);
int LUA_brickIsSpecial(lua_State* state);
int LUA_brickGetTypeName(lua_State* state);
int LUA_brickGetMaterial(lua_State* state);
int LUA_brickSetMaterial(lua_State* state);
int LUA_brickGetPrint(lua_State* state);
int LUA_brickSetPrint(lua_State* state);
int LUA_brickCanPrint(lua_State* state);
int LUA_brickIsVehicleSpawn(lua_State* state);

} // namespace qvl::lua
