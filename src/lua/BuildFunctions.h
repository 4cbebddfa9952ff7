#pragma once

#include <string>

struct lua_State;

namespace qvl::lua {

// The build globals of scripts: saving the world's bricks, drawing them from above, loading
// binary and Blockland saves at an offset, and the tables that tell the Blockland import which
// of this server's lights and emitter types stand for the names in Blockland saves. Registered
// by getBrickFunctions.

// [-0, +0, -] "Saves/" + the name at `index`; empty, after logging "Expected a save file name
// inside the Saves folder, with no folders in it", when it is no string or not a plain name.
std::string saveFileArgument(lua_State* state, int index);

// saveBuild(fileName[, omitOwnership[, whenWritten]]) -> boolean; with whenWritten (a global
// function's name) written on the server's save thread, the function called afterwards with
// (fileName, written, changes)
int LUA_saveBuild(lua_State* state);
// keepSave(fileName) -> boolean: takes the save for this server now, as loading or writing it
// does, so that another server started later in the folder knows at once that it will not
// write it; false when another server keeps it (logged, and told to the hosting player)
int LUA_keepSave(lua_State* state);
// saveBuildPicture(fileName) -> boolean
int LUA_saveBuildPicture(lua_State* state);
// loadQvlSave(fileName[, x, y, z]) -> number of bricks loaded, or nil
int LUA_loadQvlSave(lua_State* state);
// loadBlocklandSave(fileName[, x, y, z]) -> number of bricks loaded, or nil
int LUA_loadBlocklandSave(lua_State* state);
// addBlocklandLight(uiName, table) or addBlocklandLight(uiName, nil)
int LUA_addBlocklandLight(lua_State* state);
// addBlocklandEmitter(uiName, emitterTypeName) or addBlocklandEmitter(uiName, nil)
int LUA_addBlocklandEmitter(lua_State* state);

} // namespace qvl::lua
