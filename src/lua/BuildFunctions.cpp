// Builds from scripts: saving, drawing and loading the world's bricks, and the Blockland
// light and emitter names that the import maps onto this server's own.
#include "lua/BuildFunctions.h"

#include <ctime>
#include <string>

#include <lua.hpp>

#include "bricks/BrickAttachments.h"
#include "bricks/BrickHolder.h"
#include "core/AtomicFile.h"
#include "core/Logger.h"
#include "core/StringFunctions.h"
#include "lua/BrickFunctions.h"
#include "lua/HostedServer.h"
#include "lua/LightTable.h"
#include "lua/LuaArguments.h"
#include "lua/NamedFunctions.h"
#include "lua/ParticleEmitterTypes.h"
#include "lua/ScriptLimits.h"
#include "network/JoinedClient.h"
#include "network/Server.h"
#include "saves/BackgroundSaves.h"
#include "saves/BlocklandSaves.h"
#include "saves/BrickSaveList.h"
#include "saves/TopDownPicture.h"
#include "server/BlocklandLookup.h"
#include "server/EmitterTypes.h"
#include "server/FinishedLoading.h"
#include "server/ServerProgramData.h"
#include "server/SoundPlayback.h"

namespace qvl::lua {

namespace {

constexpr size_t maxBlocklandNameBytes = 255;

// [-n, +1, -] Empties the stack and answers the boolean.
int pushBoolean(lua_State* state, bool value) {
    lua_settop(state, 0);
    lua_pushboolean(state, value);
    return 1;
}

// The load offset of arguments 2 to 4 (none with one argument); false when any does not fit a
// 32-bit grid coordinate.
bool offsetArguments(lua_State* state, int32_t& x, int32_t& y, int32_t& z) {
    x = y = z = 0;
    if (lua_gettop(state) < 4)
        return true;
    return flooredInt32(lua_tonumber(state, 2), x) && flooredInt32(lua_tonumber(state, 3), y) &&
           flooredInt32(lua_tonumber(state, 4), z);
}

// Keeps the save for this server before it is loaded or written; a refusal reaches the players
// in the game who host it at once (and those who join later as they join).
bool keepSave(lua_State* state, std::string const& path) {
    server::ServerProgramData* const served = serverData(state);
    saves::SaveKeeper& keeper = served->savesKept;
    size_t before = keeper.notices().size();
    bool kept = keeper.keep(path);
    if (keeper.notices().size() > before && serverEndpoint(state))
        for (auto const& client : serverEndpoint(state)->clients)
            if (client->finishedLoading)
                server::tellHostAboutSaves(client.get(), *served, before);
    return kept;
}

// [-n, +1, -] The common steps of both loaders; `load` reads the file at the path with the offset.
template <typename Load>
int loadSave(lua_State* state, char const* usage, Load load) {
    int count = lua_gettop(state);
    if (count != 1 && count != 4)
        return refuse(state, usage);
    std::string path = saveFileArgument(state, 1);
    int32_t x = 0, y = 0, z = 0;
    bool offsetFits = offsetArguments(state, x, y, z);
    lua_settop(state, 0);
    bricks::BrickHolder* store = serverBricks(state);
    if (store && store->locked) {
        error("Can't load bricks while they're locked, see setBricksLocked");
        lua_pushnil(state);
        return 1;
    }
    int loaded = store && !path.empty() && offsetFits ? load(*store, path, x, y, z) : -1;
    if (loaded < 0)
        lua_pushnil(state);
    else
        lua_pushinteger(state, loaded);
    return 1;
}

} // namespace

std::string saveFileArgument(lua_State* state, int index) {
    std::string name;
    std::string path;
    if (lua_type(state, index) == LUA_TSTRING) {
        // The whole string: a zero byte inside it must not cut it into a name that passes.
        size_t length = 0;
        char const* bytes = lua_tolstring(state, index, &length);
        name.assign(bytes, length);
        if (name.find('\0') == std::string::npos)
            path = saves::getSavePath(name);
    }
    if (path.empty())
        error("Expected a save file name inside the Saves folder, with no folders in it");
    return path;
}

namespace {

// Calls the script's function named in a background saveBuild once the file was written or
// failed, on the main thread, under the script budget like a timed call.
void tellSaveWritten(server::ServerProgramData const* pd, std::string const& function,
                     server::FunctionNamer const& namer, std::string const& fileName, bool written, uint64_t changes) {
    if (!pd || !pd->lua)
        return;
    lua_State* state = pd->lua;
    lua_settop(state, 0);
    if (!NamedFunctions::push(state, namer, function)) {
        error("Error in saveBuild's whenWritten " + escapeForLog(function) + ": " +
              escapeForLog(errorValueText(state, -1)));
    } else if (!lua_isfunction(state, -1)) {
        error("saveBuild's whenWritten " + escapeForLog(function) + " is not a function");
    } else {
        NamedFunctions::RunningFor runningFor(namer);
        lua_pushlstring(state, fileName.data(), fileName.size());
        lua_pushboolean(state, written);
        lua_pushinteger(state, static_cast<lua_Integer>(changes));
        if (limitedPcall(state, 3, 0, ScriptLimits::Kind::tick) != LUA_OK)
            error("Error in saveBuild's whenWritten " + escapeForLog(function) + ": " +
                  escapeForLog(errorValueText(state, -1)));
    }
    lua_settop(state, 0);
}

} // namespace

int LUA_saveBuild(lua_State* state) {
    LogScope scope("(LUA) saveBuild");
    int count = lua_gettop(state);
    std::string whenWritten;
    if (count < 1 || count > 3 || (count == 3 && !lua_isnil(state, 3) && !readText(state, 3, whenWritten)))
        return refuse(state, "Expected 1 to 3 arguments saveBuild(fileName[, omitOwnership[, whenWritten]])");
    std::string name;
    readText(state, 1, name);
    std::string path = saveFileArgument(state, 1);
    bool omitOwnership = count >= 2 && lua_toboolean(state, 2);
    lua_settop(state, 0);
    bricks::BrickHolder* store = serverBricks(state);
    server::ServerProgramData* pd = serverData(state);
    saves::BackgroundSaves* background = pd ? pd->backgroundSaves : nullptr;
    if (path.empty() || !store || !keepSave(state, path))
        return pushBoolean(state, false);
    saves::QvlSaveInfo info;
    info.time = static_cast<uint64_t>(std::time(nullptr));
    auto* types = &pd->brickTypes;
    auto* prints = &pd->printTypes;
    if (whenWritten.empty() || !background) {
        // After the saves still being written, so that the newest build is the one that stays.
        if (background)
            background->waitUntilWritten();
        return pushBoolean(state, saves::saveQvlBuild(*store, types, prints, path, omitOwnership, &info));
    }
    background->save(
        *store, types, prints, path, omitOwnership, info,
        [pd, whenWritten, namer = NamedFunctions::namer(state), name](saves::BackgroundSaves::Finished const& done) {
            tellSaveWritten(pd, whenWritten, namer, name, done.written, done.changeCount);
        });
    return pushBoolean(state, true);
}

int LUA_keepSave(lua_State* state) {
    LogScope scope("(LUA) keepSave");
    if (lua_gettop(state) != 1)
        return refuse(state, "Expected 1 argument keepSave(fileName)");
    std::string path = saveFileArgument(state, 1);
    lua_settop(state, 0);
    return pushBoolean(state, !path.empty() && serverData(state) && keepSave(state, path));
}

int LUA_saveBuildPicture(lua_State* state) {
    LogScope scope("(LUA) saveBuildPicture");
    if (lua_gettop(state) != 1)
        return refuse(state, "Expected 1 argument saveBuildPicture(fileName)");
    std::string path = saveFileArgument(state, 1);
    lua_settop(state, 0);
    bricks::BrickHolder* store = serverBricks(state);
    if (path.empty() || !store)
        return pushBoolean(state, false);
    std::string picture = saves::drawBricksFromAbove(*store);
    if (picture.empty()) {
        error("There are no bricks to draw");
        return pushBoolean(state, false);
    }
    // Beside the old picture and renamed over it: a failed write keeps the old one.
    std::string problem;
    if (!writeFileAtomic(path, picture, 0644, &problem)) {
        info(problem);
        error("Could not write " + path);
        return pushBoolean(state, false);
    }
    info("Drew " + std::to_string(store->size()) + " bricks into " + path);
    return pushBoolean(state, true);
}

int LUA_loadQvlSave(lua_State* state) {
    server::ServerProgramData* const served = serverData(state);
    LogScope scope("(LUA) loadQvlSave");
    return loadSave(state, "Expected 1 or 4 arguments loadQvlSave(fileName[, x, y, z])",
                    [state, served](bricks::BrickHolder& store, std::string const& path, int x, int y, int z) {
                        // Kept at the first attempt, found or not, so that a server started in a
                        // folder without the save yet keeps it before another can; loaded whoever
                        // keeps it: a save another server keeps is only never written back.
                        keepSave(state, path);
                        return saves::loadQvlBuild(store, &served->brickTypes, &served->printTypes, path, x, y, z);
                    });
}

int LUA_loadBlocklandSave(lua_State* state) {
    server::ServerProgramData* const served = serverData(state);
    LogScope scope("(LUA) loadBlocklandSave");
    return loadSave(state, "Expected 1 or 4 arguments loadBlocklandSave(fileName[, x, y, z])",
                    [served](bricks::BrickHolder& store, std::string const& path, int x, int y, int z) {
                        return saves::loadBlocklandBuild(store, served->brickTypes, &served->printTypes, path,
                                                         server::makeBlocklandLookup(served), x, y, z);
                    });
}

int LUA_addBlocklandLight(lua_State* state) {
    server::ServerProgramData* const served = serverData(state);
    LogScope scope("(LUA) addBlocklandLight");
    if (lua_gettop(state) != 2 || lua_type(state, 1) != LUA_TSTRING || (!lua_istable(state, 2) && !lua_isnil(state, 2)))
        return refuse(state, "Expected addBlocklandLight(uiName, table) or addBlocklandLight(uiName, nil)");
    std::string key;
    readText(state, 1, key);
    key = lowercase(key);
    if (key.empty() || key.size() > maxBlocklandNameBytes)
        return refuse(state, "A Blockland light type's name has to be 1-255 characters");
    if (!served) {
        lua_settop(state, 0);
        return 0;
    }
    auto& lights = served->blocklandLights;
    if (lua_isnil(state, 2)) {
        lights.erase(key);
    } else {
        bricks::BrickAttachments record;
        record.hasLight = true;
        if (readLightTable(state, 2, record)) {
            record.clampValues();
            lights.insert_or_assign(key, record);
        }
    }
    lua_settop(state, 0);
    return 0;
}

int LUA_addBlocklandEmitter(lua_State* state) {
    server::ServerProgramData* const served = serverData(state);
    LogScope scope("(LUA) addBlocklandEmitter");
    if (lua_gettop(state) != 2 || lua_type(state, 1) != LUA_TSTRING ||
        (lua_type(state, 2) != LUA_TSTRING && !lua_isnil(state, 2)))
        return refuse(state,
                      "Expected addBlocklandEmitter(uiName, emitterTypeName) or addBlocklandEmitter(uiName, nil)");
    std::string key, value;
    readText(state, 1, key);
    key = lowercase(key);
    if (!lua_isnil(state, 2))
        readText(state, 2, value);
    lua_settop(state, 0);
    if (key.empty() || key.size() > maxBlocklandNameBytes) {
        error("A Blockland emitter's name has to be 1-255 characters");
        return 0;
    }
    if (!served)
        return 0;
    auto& emitters = served->blocklandEmitters;
    if (value.empty())
        emitters.erase(key);
    else if (server::emitterTypeExists(served, value))
        emitters.insert_or_assign(key, value);
    else
        error("There's no emitter type named " + value);
    return 0;
}

} // namespace qvl::lua
