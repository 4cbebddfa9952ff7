#pragma once

#include <string>

#include "saves/BlocklandSaves.h"

struct lua_State;

namespace qvl::bricks {
class BrickAttachments;
}

namespace qvl::lua {

// The build globals of scripts: saving the world's bricks, drawing them from above, loading
// binary and Blockland saves at an offset, and the tables that tell the Blockland import which
// of this server's lights and emitter types stand for the names in Blockland saves. Registered
// by getBrickFunctions.

// [-0, +0, -] "Saves/" + the name at `index`; empty, after logging "Expected a save file name
// inside the Saves folder, with no folders in it", when it is no string or not a plain name.
std::string saveFileArgument(lua_State* state, int index);

// The lookup the Blockland import uses on this server: its Blockland lights, its Blockland
// emitters (else an emitter type of that display name) and its music.
saves::BlocklandAttachmentLookup makeBlocklandLookup();
// Gives the attachments the light registered for that Blockland name (any case): false when
// none is.
bool setBlocklandLight(std::string const& name, bricks::BrickAttachments& attachments);
// The emitter type registered for that Blockland name (empty when it no longer exists), or for
// a name never registered the emitter type whose display name it is.
std::string findBlocklandEmitter(std::string const& name);

// saveBuild(fileName[, omitOwnership[, whenWritten]]) -> boolean; with whenWritten (a global
// function's name) written on the server's save thread, the function called afterwards with
// (fileName, written, changes)
int LUA_saveBuild(lua_State* state);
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
