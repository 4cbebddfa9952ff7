/*
 * Lets Lua scripts choose the sky and tells the players about it. setSkybox turns each argument
 * into a path by way of the registered entries, checks both paths, offers the files of registered
 * entries, stores the pair in ServerProgramData and broadcasts it; sendSkybox later repeats the
 * stored pair to a single player. Registering only fills `namedSkyboxes`: it neither changes the
 * current sky nor offers a file. The script functions share the global `LUA_pd` and test it for
 * null before using it.
 */
#include "server/SkyLua.h"

#include <filesystem>

#include <lua.hpp>

#include "core/FileFunctions.h"
#include "core/Logger.h"
#include "core/StringFunctions.h"
#include "lua/LuaArguments.h"
#include "network/JoinedClient.h"
#include "network/Server.h"
#include "network/WorldPathMessages.h"
#include "server/ServerFileOffers.h"

namespace qvl::environment {

namespace {

using server::LUA_pd;
using server::ServerProgramData;

char const* const setSkyboxUsage = "Expected setSkybox([day[, night]]), each a path or nil";
constexpr size_t longestName = 64;

bool isSimulated(std::string const& path) { return lowercase(path) == "simulated"; }

// The error_code overload makes a failed lookup count as false instead of throwing, so no
// exception has to cross the Lua call. Links are followed.
bool isRegularFile(std::string const& path) {
    std::error_code problem;
    return std::filesystem::is_regular_file(path, problem);
}

// Only the last extension counts, in any case: "sky.HDR" matches, while "sky.hdr.png" does not,
// nor does a file named just ".hdr", which has no extension to the library.
bool isHdr(std::string const& path) { return lowercase(std::filesystem::path(path).extension().string()) == ".hdr"; }

// Callers check for LUA_TSTRING first, since lua_tolstring gives null for a nil or a table and
// rewrites a number in place. Copying by length keeps embedded zero bytes, and the copy outlives
// the stack slot.
std::string stringAt(lua_State* state, int index) {
    size_t length = 0;
    char const* bytes = lua_tolstring(state, index, &length);
    return std::string(bytes, length);
}

// A value of setSkybox made a path: a registered name gives its entry's path; otherwise the last
// entry whose path equals it ignoring case. The entry it came from, or null.
ServerProgramData::NamedSkybox* resolve(ServerProgramData& data, std::string& value) {
    if (value.empty())
        return nullptr;
    if (auto* named = findNamedSkybox(data, value)) {
        value = named->path;
        return named;
    }
    // Names are unique ignoring case but several entries may share a path, so the loop runs to the
    // end and the latest registration wins. The value then takes the entry's spelling, which
    // matters where file names are case-sensitive.
    ServerProgramData::NamedSkybox* found = nullptr;
    std::string lower = lowercase(value);
    for (auto& entry : data.namedSkyboxes)
        if (lowercase(entry.path) == lower)
            found = &entry;
    if (found)
        value = found->path;
    return found;
}

// Offers a registered skybox's files the first time it is used.
void offerOnce(ServerProgramData& data, ServerProgramData::NamedSkybox* entry) {
    if (!entry || entry->offered)
        return;
    // Set before the files are tried, so a refused file is logged once and not at every setSkybox.
    // Registering the name again clears the flag.
    entry->offered = true;
    if (isSimulated(entry->path))
        return;
    std::vector<std::string> files;
    if (isHdr(entry->path)) {
        files.push_back(entry->path);
    } else {
        // Runs to '5' where checkSkyboxPath stops at '4': the sixth face is optional, and the file
        // test leaves it out when it is absent.
        for (char digit = '0'; digit <= '5'; digit++) {
            std::string face = entry->path + "_" + digit + ".png";
            if (isRegularFile(face))
                files.push_back(face);
        }
    }
    for (std::string const& file : files) {
        std::string reason;
        if (!content::addServerFile(&data, file, reason))
            error("Can't offer " + escapeForLog(file) + " to clients: " + reason);
    }
}

// setSkybox([day[, night]]): each a path, a registered name or nil.
int LUA_setSkybox(lua_State* state) {
    LogScope scope("LUA_setSkybox");
    int const top = lua_gettop(state);
    if (!LUA_pd || top > 2)
        return lua::refuse(state, setSkyboxUsage);
    // Left out and nil arguments both stay empty strings, and empty means no sky for that half.
    // setSkybox() therefore clears both.
    std::string values[2];
    for (int index = 1; index <= top; index++) {
        if (lua_type(state, index) == LUA_TSTRING)
            values[index - 1] = stringAt(state, index);
        else if (!lua_isnil(state, index))
            return lua::refuse(state, setSkyboxUsage);
    }
    lua_settop(state, 0);
    std::string& day = values[0];
    std::string& night = values[1];
    ServerProgramData& data = *LUA_pd;
    ServerProgramData::NamedSkybox* dayEntry = resolve(data, day);
    // Both point into namedSkyboxes, which nothing below changes in size.
    ServerProgramData::NamedSkybox* nightEntry = resolve(data, night);
    // The simulated sky does the night too: whatever night was given is neither checked nor used.
    if (isSimulated(day)) {
        night.clear();
        nightEntry = nullptr;
    }
    // Both halves are checked before either is stored, so a bad night path also leaves the day sky
    // as it was.
    for (std::string const* value : {&day, &night}) {
        if (value->empty())
            continue;
        std::string problem = checkSkyboxPath(*value);
        if (!problem.empty()) {
            error("Can't use skybox " + escapeForLog(*value) + ": " + problem);
            return 0;
        }
    }
    offerOnce(data, dayEntry);
    offerOnce(data, nightEntry);
    // Only reached with a day sky that is not simulated, because a simulated day has already
    // cleared the night above.
    if (isSimulated(night)) {
        error("The simulated sky does day and night both, give it as the day sky");
        return 0;
    }
    data.skyboxDay = day;
    data.skyboxNight = night;
    // Built after the pair is stored, because the packet is read from `data`. It goes out even
    // when both paths are empty, so that connected players learn that the sky was cleared.
    std::string packet = makeSkyboxPacket(data);
    if (server::LUA_server)
        server::LUA_server->broadcast(packet.data(), static_cast<unsigned>(packet.size()),
                                      network::PacketChannel::events);
    return 0;
}

// getSkybox() -> day, night (nil when empty)
int LUA_getSkybox(lua_State* state) {
    lua_settop(state, 0);
    // Two values are pushed in every case, so a script's `day, night = getSkybox()` keeps its
    // places when only the day is empty.
    for (std::string const* path : {LUA_pd ? &LUA_pd->skyboxDay : nullptr, LUA_pd ? &LUA_pd->skyboxNight : nullptr}) {
        if (path && !path->empty())
            lua_pushlstring(state, path->data(), path->size());
        else
            lua_pushnil(state);
    }
    return 2;
}

// registerSkybox(name, path) -> true when registered
int LUA_registerSkybox(lua_State* state) {
    LogScope scope("LUA_registerSkybox");
    if (!LUA_pd || lua_gettop(state) != 2 || lua_type(state, 1) != LUA_TSTRING || lua_type(state, 2) != LUA_TSTRING) {
        // The count from refuse is dropped because the script is owed a false here. Returning 1
        // hands over just the top of the stack, whatever lies beneath.
        lua::refuse(state, "Expected registerSkybox(name, path)");
        lua_pushboolean(state, false);
        return 1;
    }
    std::string name = stringAt(state, 1);
    std::string path = stringAt(state, 2);
    lua_settop(state, 0);
    std::string problem = name.empty() || name.size() > longestName ? "names have to be 1 to 64 characters"
                                                                     : checkSkyboxPath(path);
    // Runs last and overwrites any earlier problem, since checkSkyboxPath accepts "simulated" as a
    // path while an entry must not use it.
    if (isSimulated(name) || isSimulated(path))
        problem = "\"simulated\" is the simulated sky's, setSkybox takes it as it is";
    if (!problem.empty()) {
        error("Can't register skybox " + escapeForLog(name) + ": " + problem);
        lua_pushboolean(state, false);
        return 1;
    }
    // Registering "DUSK" over "Dusk" replaces that entry in place, so it keeps its position in
    // getSkyboxes. The current sky is a copied path and stays until the next setSkybox.
    if (auto* entry = findNamedSkybox(*LUA_pd, name)) {
        entry->name = name;
        entry->path = path;
        entry->offered = false;
    } else {
        // Growing the vector can move its entries, so a NamedSkybox pointer must not be kept
        // across a registration.
        LUA_pd->namedSkyboxes.push_back({name, path, false});
    }
    lua_pushboolean(state, true);
    return 1;
}

// getSkyboxes() -> {name, ...} in registration order
int LUA_getSkyboxes(lua_State* state) {
    lua_settop(state, 0);
    size_t count = LUA_pd ? LUA_pd->namedSkyboxes.size() : 0;
    lua_createtable(state, static_cast<int>(count), 0);
    for (size_t index = 0; index < count; index++) {
        std::string const& name = LUA_pd->namedSkyboxes[index].name;
        lua_pushlstring(state, name.data(), name.size());
        // Lua lists start at 1, so entry 0 goes to slot 1. The call also pops the name, leaving
        // the table on top for the next round.
        lua_rawseti(state, -2, static_cast<lua_Integer>(index + 1));
    }
    return 1;
}

} // namespace

void registerSkyFunctions(lua_State* state) {
    // The null pair marks the end of a luaL_Reg list, so new functions go before it.
    static luaL_Reg const functions[] = {
        {"setSkybox", LUA_setSkybox},
        {"getSkybox", LUA_getSkybox},
        {"registerSkybox", LUA_registerSkybox},
        {"getSkyboxes", LUA_getSkyboxes},
        {nullptr, nullptr},
    };
    lua::registerGlobals(state, functions);
}

ServerProgramData::NamedSkybox* findNamedSkybox(ServerProgramData& data, std::string const& name) {
    std::string lower = lowercase(name);
    for (auto& entry : data.namedSkyboxes)
        if (lowercase(entry.name) == lower)
            return &entry;
    return nullptr;
}

std::string checkSkyboxPath(std::string const& path) {
    if (isSimulated(path))
        return {};
    if (path.size() >= 256)
        return "the path is longer than 255 characters";
    if (!isPathInsideGameFolder(path))
        return "the path has to be relative and inside the game folder";
    if (isHdr(path))
        return isRegularFile(path) ? std::string() : "the file doesn't exist";
    for (char digit = '0'; digit <= '4'; digit++) {
        std::string face = path + "_" + digit + ".png";
        if (!isRegularFile(face))
            return escapeForLog(face) + " doesn't exist";
    }
    return {};
}

std::string makeSkyboxPacket(ServerProgramData const& data) {
    return network::SkyboxPathsMessage{data.skyboxDay, data.skyboxNight}.write();
}

void sendSkybox(ServerProgramData const* data, network::JoinedClient const* client) {
    if (!data || !client || (data->skyboxDay.empty() && data->skyboxNight.empty()))
        return;
    std::string packet = makeSkyboxPacket(*data);
    client->send(packet.data(), static_cast<unsigned>(packet.size()), network::PacketChannel::events);
}

} // namespace qvl::environment
