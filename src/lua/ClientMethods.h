#pragma once

struct lua_State;

namespace qvl::lua {

// The methods of client tables (metatable_client): what the server knows of a player, talking
// to the player, what the player may do, and the bodies and camera the player is bound to.
// Argument 1 is the client table and counts in the messages. A wrong call logs one error line
// and returns no results; no method raises, except openWrenchDialog for a second argument that
// Lua cannot index.

// Record readers, flags, messages and prints (ClientMethods.cpp).
int LUA_clientMessage(lua_State* state);
int LUA_clientKick(lua_State* state);
int LUA_clientGetName(lua_State* state);
int LUA_clientGetIP(lua_State* state);
int LUA_clientGetID(lua_State* state);
int LUA_clientGetPing(lua_State* state);
int LUA_clientGetTimeConnected(lua_State* state);
int LUA_clientIsAdmin(lua_State* state);
int LUA_clientGetAccountId(lua_State* state);
int LUA_clientIsGuest(lua_State* state);
int LUA_clientGetPacketLoss(lua_State* state);
int LUA_clientCenterPrint(lua_State* state);
int LUA_clientBottomPrint(lua_State* state);
// playSound(name[, x, y, z][, pitch, volume]) and setAudioEffect(preset), for that player alone
// (defined with the other sound bindings in SoundLua.cpp).
int LUA_clientPlaySound(lua_State* state);
int LUA_clientSetAudioEffect(lua_State* state);
int LUA_clientSetVignette(lua_State* state);
int LUA_clientSetScoreText(lua_State* state);
int LUA_clientGetScoreText(lua_State* state);
int LUA_clientSetVoiceMuted(lua_State* state);
int LUA_clientIsVoiceMuted(lua_State* state);
int LUA_clientIsTalking(lua_State* state);
int LUA_clientSetJetsEnabled(lua_State* state);
int LUA_clientGetJetsEnabled(lua_State* state);
int LUA_clientSetWalkSpeedScale(lua_State* state);
int LUA_clientGetWalkSpeedScale(lua_State* state);
int LUA_clientSetFlashlightEnabled(lua_State* state);
int LUA_clientGetFlashlightEnabled(lua_State* state);
int LUA_clientSetFreeCameraEnabled(lua_State* state);
int LUA_clientGetFreeCameraEnabled(lua_State* state);
int LUA_clientGetFreeCamera(lua_State* state);
int LUA_clientGetPaintColor(lua_State* state);
int LUA_clientGetPaintMaterial(lua_State* state);

// Bodies, camera, cursor and the brick dialogs (ClientControlMethods.cpp).
int LUA_clientGiveControl(lua_State* state);
int LUA_clientRemoveControl(lua_State* state);
int LUA_clientGetControlledIdx(lua_State* state);
int LUA_clientGetNumControlled(lua_State* state);
int LUA_clientBindCamera(lua_State* state);
int LUA_clientStaticCamera(lua_State* state);
int LUA_clientSetDefaultController(lua_State* state);
int LUA_clientGetCursorItem(lua_State* state);
int LUA_clientApplyAppearance(lua_State* state);
int LUA_clientOpenWrenchDialog(lua_State* state);
int LUA_clientOpenPrintMenu(lua_State* state);

} // namespace qvl::lua
