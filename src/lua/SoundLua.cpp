/*
 * Gives scripts their sound types, one-shot sounds, loops, audio effects and voice range. Calls
 * that play something share one path: readSoundArgs turns the name and optional numbers into a
 * SoundArgs, and the function then adds where the sound is heard, at the listener, at a point or
 * on a dynamic. Sound types, the audio effect and the voice range live in the running server's
 * data, and a sound type has to be registered before a call can name it. For methods the object
 * sits at index 1 and its arguments start at 2, so the arguments are read first and the stack is
 * then cut down to the object.
 */
#include "lua/SoundLua.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

#include <lua.hpp>

#include "core/FileFunctions.h"
#include "core/Logger.h"
#include "core/StringFunctions.h"
#include "lua/ClientLua.h"
#include "lua/ClientMethods.h"
#include "lua/DynamicMethods.h"
#include "lua/HostedServer.h"
#include "lua/LuaArguments.h"
#include "network/JoinedClient.h"
#include "network/Server.h"
#include "network/SoundMessages.h"
#include "server/ServerProgramData.h"
#include "server/SoundPlayback.h"
#include "simulation/Dynamic.h"

namespace qvl::lua {

// readReverbPreset compares these with lower-cased input, so an entry with a capital letter would
// never match. The bound has to equal the number of names: spare slots would be null pointers,
// which that comparison cannot take.
char const* const reverbPresetNames[19] = {
    "generic",    "paddedcell", "auditorium", "concerthall", "cave",     "forest", "plain",
    "underwater", "drugged",    "dizzy",      "psychotic",   "outhouse", "heaven", "hell",
    "memory",     "dustyroom",  "waterroom",  "racer",       "tunnel",
};

namespace {

using network::SoundLocationWire;

// Sound types are cast to uint16_t before they are sent; with this limit they fit whether
// numbering starts at 0 or at 1.
constexpr size_t mostSoundTypes = 65535;

// What a playing call asked for, with the values that hold when the optional arguments are left
// out. soundType stays -1 until the name has been found, and position stays zero and without
// meaning while hasPosition is false.
struct SoundArgs {
    int soundType = -1;
    bool hasPosition = false;
    glm::vec3 position{0.0f};
    float pitch = 1.0f;
    float volume = 1.0f;
};

// [-0, +0, -] The arguments from `first` on: a name, then optionally x, y, z (when
// `allowPosition`), then optionally pitch and volume. False after "Expected " + usage for a wrong
// count, a value that is no number or a number that is not finite, or after the unknown-name line.
bool readSoundArgs(lua_State* state, int first, bool allowPosition, char const* usage, SoundArgs& out) {
    int const top = lua_gettop(state);
    int const count = top - first;
    // The number of values after the name decides what they are: 2 are pitch and volume, 3 a
    // position, 5 a position and then both. 1 and 4 fit nothing and are refused, so pitch cannot
    // be given without volume.
    bool fits = top >= first && lua_type(state, first) == LUA_TSTRING &&
                (count == 0 || count == 2 || (allowPosition && (count == 3 || count == 5)));
    float values[5] = {};
    // Runs only while `fits` holds, which also limits count to the 5 places in `values`, and stops
    // at the first bad number.
    for (int at = 0; fits && at < count; at++)
        fits = readFiniteFloat(state, first + 1 + at, values[at]);
    if (!fits) {
        error(std::string("Expected ") + usage);
        return false;
    }
    size_t length = 0;
    char const* bytes = lua_tolstring(state, first, &length);
    std::string name(bytes, length);
    out.soundType = server::findSoundType(serverData(state), name);
    if (out.soundType < 0) {
        error("No sound type named " + escapeForLog(name) + ", see newSoundType");
        return false;
    }
    // `next` is the index of the first value not yet used, 3 after a position and 0 otherwise.
    int next = 0;
    if (count == 3 || count == 5) {
        out.hasPosition = true;
        out.position = glm::vec3(values[0], values[1], values[2]);
        next = 3;
    }
    // True for a count of 2 (2 - 0) and of 5 (5 - 3); a count of 3 leaves nothing over and keeps
    // the defaults. Values out of range are clamped, not refused: a pitch of 20 becomes 10 and a
    // volume of -1 becomes 0.
    if (count - next == 2) {
        out.pitch = std::clamp(values[next], 0.05f, 10.0f);
        out.volume = std::clamp(values[next + 1], 0.0f, 1.0f);
    }
    return true;
}

// [-0, +0, -] The preset at `index` in its stored form, empty after the line saying why.
std::string readReverbPreset(lua_State* state, int index, char const* usage) {
    // An empty result can stand for failure because no stored form is empty; callers test for it
    // and need not log again.
    if (lua_type(state, index) != LUA_TSTRING) {
        error(std::string("Expected ") + usage);
        return {};
    }
    size_t length = 0;
    char const* bytes = lua_tolstring(state, index, &length);
    std::string given(bytes, length);
    std::string lower = given;
    // Lowers A to Z only, whatever the locale. `given` keeps the script's spelling for the log
    // line.
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    // Three spellings share one stored form, so "Default" is kept and sent as "none".
    if (lower == "none" || lower == "default" || lower == "normal")
        return "none";
    if (lower == "auto")
        return lower;
    for (char const* name : reverbPresetNames)
        if (lower == name)
            return lower;
    error("Unknown audio effect " + escapeForLog(given) + ", see LuaAPI.md for the list");
    return {};
}

// [-0, +(0|1), -] Starts the loop and pushes its id; nothing when too many loops play.
int pushNewLoop(lua_State* state, SoundArgs const& args, uint8_t kind,
                std::shared_ptr<simulation::Dynamic> const& dynamic) {
    std::optional<uint32_t> id = server::startSoundLoop(serverData(state), static_cast<uint16_t>(args.soundType), kind,
                                                        args.position, dynamic, nullptr, args.pitch, args.volume);
    // Returning no value makes the script's `local id = startSoundLoop(...)` nil.
    if (!id)
        return 0;
    // Pushed as an integer, the only kind of number that stopSoundLoop and setSoundLoopPitch
    // accept as a loop ID.
    lua_pushinteger(state, static_cast<lua_Integer>(*id));
    return 1;
}

// [-n, +0, -] A dynamic method's arguments from index 2 (no position), then the dynamic at index
// 1; empty, with the stack emptied, after a refusal (nothing at all for an empty stack).
std::shared_ptr<simulation::Dynamic> readDynamicSoundCall(lua_State* state, char const* usage, SoundArgs& args) {
    // Happens when a script calls the method with a dot and no arguments, so that there is no
    // object at index 1.
    if (lua_gettop(state) == 0)
        return nullptr;
    // Read while the whole call is still on the stack. Passing false for allowPosition refuses x,
    // y, z, as the sound's place comes from the dynamic.
    if (!readSoundArgs(state, 2, false, usage, args)) {
        lua_settop(state, 0);
        return nullptr;
    }
    // Drops the arguments so that the dynamic is on top, where popDynamicArgument takes it from.
    lua_settop(state, 1);
    auto dynamic = popDynamicArgument(state);
    lua_settop(state, 0);
    return dynamic;
}

// newSoundType(name, filePath[, isMusic[, fullVolumeDistance]])
int LUA_newSoundType(lua_State* state) {
    server::ServerProgramData* const served = serverData(state);
    LogScope scope("(LUA) newSoundType");
    int const top = lua_gettop(state);
    // The third argument may be of any type, as only its truth is used. The fourth has to be a
    // real number; a numeric string is refused.
    if (!served || top < 2 || top > 4 || lua_type(state, 1) != LUA_TSTRING || lua_type(state, 2) != LUA_TSTRING ||
        (top == 4 && lua_type(state, 4) != LUA_TNUMBER))
        return refuse(state, "Expected newSoundType(name, filePath[, isMusic[, fullVolumeDistance]])");
    server::ServerProgramData::RegisteredSound sound;
    size_t length = 0;
    char const* bytes = lua_tolstring(state, 1, &length);
    sound.name.assign(bytes, length);
    bytes = lua_tolstring(state, 2, &length);
    sound.filePath.assign(bytes, length);
    // By Lua's rule only nil and false are false, so passing 0 marks the sound as music.
    sound.isMusic = top >= 3 && lua_toboolean(state, 3);
    if (top == 4) {
        float distance = numberToFloat(lua_tonumber(state, 4));
        // An infinite or NaN distance is passed over and the field keeps its default; others are
        // clamped, so 0.2 becomes 1 and 900 becomes 500.
        if (std::isfinite(distance))
            sound.fullVolumeDistance = std::clamp(distance, 1.0f, 500.0f);
    }
    // Everything needed has been copied into `sound` by now, so Lua may collect the strings.
    lua_settop(state, 0);
    if (sound.name.empty() || sound.name.size() > 255 || sound.filePath.empty() || sound.filePath.size() > 255) {
        error("Sound names and file paths have to be 1-255 characters");
        return 0;
    }
    // A name is never replaced: registering it again logs a line and keeps the first sound.
    if (server::soundTypeExists(served, sound.name)) {
        error("There's already a sound type named " + escapeForLog(sound.name));
        return 0;
    }
    if (served->registeredSounds.size() >= mostSoundTypes) {
        error("Too many sound types, can't add " + escapeForLog(sound.name));
        return 0;
    }
    // Every client refuses a file outside its game folder, so the server does not even look.
    if (!isPathInsideGameFolder(sound.filePath)) {
        error("Sound file paths have to be relative and inside the game folder: " + escapeForLog(sound.filePath));
        return 0;
    }
    std::error_code problem;
    // The error_code form does not throw, so no C++ exception starts here inside a call from Lua.
    // A path that cannot be examined counts as missing, and a symbolic link is looked at itself,
    // not its target.
    if (!std::filesystem::exists(std::filesystem::symlink_status(sound.filePath, problem))) {
        error("Sound file " + escapeForLog(sound.filePath) + " doesn't exist, not adding sound type " +
              escapeForLog(sound.name));
        return 0;
    }
    server::addSoundType(served, sound);
    return 0;
}

// playSound(name[, x, y, z][, pitch, volume])
int LUA_playSound(lua_State* state) {
    LogScope scope("(LUA) playSound");
    SoundArgs args;
    bool read = readSoundArgs(state, 1, true, "playSound(name[, x, y, z][, pitch, volume])", args);
    lua_settop(state, 0);
    // Without a position the sound is sent as `listener`, and the zero position goes along unused.
    // The last argument is the ID of a dynamic, 0 here because none is followed.
    if (read)
        server::broadcastOneShot(serverData(state), static_cast<uint16_t>(args.soundType), args.pitch, args.volume,
                                 args.hasPosition ? SoundLocationWire::point : SoundLocationWire::listener,
                                 args.position, 0);
    return 0;
}

// startSoundLoop(name[, x, y, z][, pitch, volume]) -> loop id
int LUA_startSoundLoop(lua_State* state) {
    LogScope scope("(LUA) startSoundLoop");
    SoundArgs args;
    bool read = readSoundArgs(state, 1, true, "startSoundLoop(name[, x, y, z][, pitch, volume])", args);
    lua_settop(state, 0);
    // A failed read has already logged its line; the script gets no value back, the same as when
    // pushNewLoop cannot start the loop.
    if (!read || !serverData(state))
        return 0;
    return pushNewLoop(state, args, args.hasPosition ? SoundLocationWire::point : SoundLocationWire::listener, nullptr);
}

// stopSoundLoop(loopID): an integer, never a float or a numeric string.
int LUA_stopSoundLoop(lua_State* state) {
    LogScope scope("(LUA) stopSoundLoop");
    // 3 is accepted, while 3.0 and "3" are refused, although Lua would convert either.
    if (lua_gettop(state) != 1 || lua_type(state, 1) != LUA_TNUMBER || !lua_isinteger(state, 1))
        return refuse(state, "Expected stopSoundLoop(loopID)");
    auto id = static_cast<uint32_t>(lua_tointeger(state, 1));
    lua_settop(state, 0);
    server::stopSoundLoopByID(serverData(state), id);
    return 0;
}

// setSoundLoopPitch(loopID, pitch)
int LUA_setSoundLoopPitch(lua_State* state) {
    LogScope scope("(LUA) setSoundLoopPitch");
    double pitch = 0;
    // The loop ID follows the rule of stopSoundLoop, while the pitch may be an integer or a float.
    if (lua_gettop(state) != 2 || lua_type(state, 1) != LUA_TNUMBER || !lua_isinteger(state, 1) ||
        !readNumber(state, 2, pitch))
        return refuse(state, "Expected setSoundLoopPitch(loopID, pitch)");
    auto id = static_cast<uint32_t>(lua_tointeger(state, 1));
    lua_settop(state, 0);
    server::setSoundLoopPitchByID(serverData(state), id, numberToFloat(pitch));
    return 0;
}

// setAudioEffect(preset): stored, and sent to every player present.
int LUA_setAudioEffect(lua_State* state) {
    server::ServerProgramData* const served = serverData(state);
    LogScope scope("(LUA) setAudioEffect");
    if (lua_gettop(state) != 1)
        return refuse(state, "Expected setAudioEffect(preset)");
    std::string preset = readReverbPreset(state, 1, "setAudioEffect(preset)");
    lua_settop(state, 0);
    // An empty preset has had its line from readReverbPreset, so nothing more is logged.
    if (preset.empty() || !served)
        return 0;
    // The lower-case stored form is kept, and the packet is made from the same string, so the
    // server and its players agree on the spelling.
    served->audioEffect = preset;
    std::string packet = server::makeAudioEffectPacket(preset);
    if (network::Server* endpoint = serverEndpoint(state))
        endpoint->broadcast(packet.data(), static_cast<unsigned>(packet.size()), network::PacketChannel::events);
    return 0;
}

// setVoiceRange(studs): a negative range is 0, which ends voice relaying.
int LUA_setVoiceRange(lua_State* state) {
    server::ServerProgramData* const served = serverData(state);
    LogScope scope("(LUA) setVoiceRange");
    float range = 0;
    // Infinity and NaN are refused here, so std::max below compares only ordinary numbers: -5
    // becomes 0 and 40 stays 40.
    if (lua_gettop(state) != 1 || !readFiniteFloat(state, 1, range))
        return refuse(state, "Expected setVoiceRange(studs)");
    lua_settop(state, 0);
    if (served)
        served->voiceRange = std::max(range, 0.0f);
    return 0;
}

// Gives the script a number in every case; 128 stands in when the state has no server.
int LUA_getVoiceRange(lua_State* state) {
    server::ServerProgramData* const served = serverData(state);
    lua_settop(state, 0);
    lua_pushnumber(state, served ? served->voiceRange : 128.0f);
    return 1;
}

} // namespace

// client:playSound(name[, x, y, z][, pitch, volume]): that player alone hears it.
int LUA_clientPlaySound(lua_State* state) {
    LogScope scope("(LUA) client:playSound");
    if (lua_gettop(state) == 0)
        return 0;
    SoundArgs args;
    // The arguments start at 2 because the client is at index 1. They are checked before the
    // client is looked at, so a wrong name is logged whoever the call was for.
    if (!readSoundArgs(state, 2, true, "client:playSound(name[, x, y, z][, pitch, volume])", args)) {
        lua_settop(state, 0);
        return 0;
    }
    // Leaves the client alone on the stack for popClientLua, which therefore has to come after the
    // arguments have been read.
    lua_settop(state, 1);
    auto client = popClientLua(state);
    lua_settop(state, 0);
    if (!client)
        return 0;
    network::OneShotSoundMessage message;
    message.soundType = static_cast<uint16_t>(args.soundType);
    message.pitch = args.pitch;
    message.volume = args.volume;
    // The same choice as in the global playSound: a point when x, y, z were given, otherwise the
    // listener, and no dynamic.
    message.location = {args.hasPosition ? SoundLocationWire::point : SoundLocationWire::listener, args.position, 0};
    std::string packet = message.write();
    // Goes out on the controls channel, whereas the audio effect messages here use events, so the
    // two kinds do not share one channel's order.
    client->send(packet.data(), static_cast<unsigned>(packet.size()), network::PacketChannel::controls);
    return 0;
}

// client:setAudioEffect(preset): that player alone; the server's own effect stays.
int LUA_clientSetAudioEffect(lua_State* state) {
    LogScope scope("(LUA) client:setAudioEffect");
    if (lua_gettop(state) != 2)
        return refuse(state, "Expected client:setAudioEffect(preset)");
    std::string preset = readReverbPreset(state, 2, "client:setAudioEffect(preset)");
    // Has to be tested before the stack is cut, while the preset is still at index 2 and the
    // client at 1.
    if (preset.empty()) {
        lua_settop(state, 0);
        return 0;
    }
    lua_settop(state, 1);
    auto client = popClientLua(state);
    lua_settop(state, 0);
    if (!client)
        return 0;
    // The packet is of the same kind as the global setAudioEffect broadcasts, but
    // served->audioEffect is not written.
    std::string packet = server::makeAudioEffectPacket(preset);
    client->send(packet.data(), static_cast<unsigned>(packet.size()), network::PacketChannel::events);
    return 0;
}

// dynamic:playSound(name[, pitch, volume]): every player hears it following the dynamic.
int LUA_dynamicPlaySound(lua_State* state) {
    LogScope scope("(LUA) dynamic:playSound");
    SoundArgs args;
    auto dynamic = readDynamicSoundCall(state, "dynamic:playSound(name[, pitch, volume])", args);
    // Only the dynamic's ID is sent, with an empty position, so the shared pointer is released
    // when this function returns.
    if (dynamic)
        server::broadcastOneShot(serverData(state), static_cast<uint16_t>(args.soundType), args.pitch, args.volume,
                                 SoundLocationWire::dynamic, {}, dynamic->getID());
    return 0;
}

// dynamic:startSoundLoop(name[, pitch, volume]) -> loop id; the loop follows the dynamic.
int LUA_dynamicStartSoundLoop(lua_State* state) {
    LogScope scope("(LUA) dynamic:startSoundLoop");
    SoundArgs args;
    auto dynamic = readDynamicSoundCall(state, "dynamic:startSoundLoop(name[, pitch, volume])", args);
    if (!dynamic || !serverData(state))
        return 0;
    // Passes the dynamic itself, not its ID as the one-shot does. args.position is still zero, as
    // readDynamicSoundCall accepts no position.
    return pushNewLoop(state, args, SoundLocationWire::dynamic, dynamic);
}

// Adds only the globals. The client: and dynamic: functions above expect an object at index 1 and
// so are left out of this table.
void registerSoundFunctions(lua_State* state) {
    static luaL_Reg const functions[] = {
        {"newSoundType", LUA_newSoundType},
        {"playSound", LUA_playSound},
        {"startSoundLoop", LUA_startSoundLoop},
        {"stopSoundLoop", LUA_stopSoundLoop},
        {"setSoundLoopPitch", LUA_setSoundLoopPitch},
        {"setAudioEffect", LUA_setAudioEffect},
        {"setVoiceRange", LUA_setVoiceRange},
        {"getVoiceRange", LUA_getVoiceRange},
        {nullptr, nullptr},
    };
    registerGlobals(state, functions);
}

} // namespace qvl::lua
