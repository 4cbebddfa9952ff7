#pragma once

#include <string>

struct lua_State;

namespace qvl::lua {

// The sound globals of a server's scripts: newSoundType, playSound, startSoundLoop,
// stopSoundLoop, setSoundLoopPitch, setAudioEffect, setVoiceRange and getVoiceRange. They and
// the sound methods of clients and dynamics (LUA_clientPlaySound, LUA_clientSetAudioEffect,
// LUA_dynamicPlaySound, LUA_dynamicStartSoundLoop, also here) act on the running server's sound
// registry. A wrong call logs one line and sends nothing; no Lua error is raised.
void registerSoundFunctions(lua_State* state);

// The reverb presets a script may name besides "auto" and "none" (or "default", "normal").
extern char const* const reverbPresetNames[19];

} // namespace qvl::lua
