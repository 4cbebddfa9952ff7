/*
 * Lets scripts name skyboxes, choose the day and night sky and read both back, and replays a whole
 * sky preset through the same globals. The running server's data holds the chosen pair and the
 * list of named skyboxes; each function fetches that data from the Lua state anew and keeps
 * nothing of its own. A change is checked, then stored, then broadcast, so the packet is built
 * from what was stored. The preset path goes the other way, from C++ into Lua: every setting
 * becomes a protected call of a global looked up by name, and a failure there costs that one
 * setting only.
 */
#include "lua/SkyLua.h"

#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

#include <lua.hpp>

#include "core/Logger.h"
#include "core/StringFunctions.h"
#include "environment/SkySettings.h"
#include "lua/HostedServer.h"
#include "lua/LuaArguments.h"
#include "network/Server.h"
#include "server/ServerProgramData.h"
#include "server/Skyboxes.h"

namespace qvl::lua {

namespace {

using server::ServerProgramData;

char const* const setSkyboxUsage = "Expected setSkybox([day[, night]]), each a path or nil";
// In bytes, as std::string counts them: a name of 64 passes and one of 65 is refused.
constexpr size_t longestName = 64;

// The value at `index` has to be a string already, which callers check with lua_type:
// lua_tolstring gives null for a table or nil. Taking the length from Lua keeps zero bytes inside
// the string, and the copy stays valid once the stack is cleared and Lua may collect the original.
std::string stringAt(lua_State* state, int index) {
    size_t length = 0;
    char const* bytes = lua_tolstring(state, index, &length);
    return std::string(bytes, length);
}

int LUA_setSkybox(lua_State* state) {
    server::ServerProgramData* const served = serverData(state);
    LogScope scope("LUA_setSkybox");
    int const top = lua_gettop(state);
    if (!served || top > 2)
        return refuse(state, setSkyboxUsage);
    // A missing argument and a nil both leave their slot empty, and empty means no skybox:
    // setSkybox("a") fills only the day slot, and setSkybox() neither.
    std::string values[2];
    for (int index = 1; index <= top; index++) {
        // lua_type rather than lua_isstring, which would also accept a number.
        if (lua_type(state, index) == LUA_TSTRING)
            values[index - 1] = stringAt(state, index);
        else if (!lua_isnil(state, index))
            return refuse(state, setSkyboxUsage);
    }
    lua_settop(state, 0);
    std::string& day = values[0];
    std::string& night = values[1];
    ServerProgramData& data = *served;
    ServerProgramData::NamedSkybox* dayEntry = server::resolveSkybox(data, day);
    // Both point into namedSkyboxes, which nothing below changes in size.
    ServerProgramData::NamedSkybox* nightEntry = server::resolveSkybox(data, night);
    // The simulated sky does the night too: whatever night was given is neither checked nor used.
    if (server::isSimulatedSky(day)) {
        night.clear();
        nightEntry = nullptr;
    }
    // Both skies are checked before either is stored, so a bad night path also keeps the day sky
    // from changing.
    for (std::string const* value : {&day, &night}) {
        if (value->empty())
            continue;
        std::string problem = server::checkSkyboxPath(*value);
        if (!problem.empty()) {
            error("Can't use skybox " + escapeForLog(*value) + ": " + problem);
            return 0;
        }
    }
    server::offerSkyboxOnce(data, dayEntry);
    server::offerSkyboxOnce(data, nightEntry);
    // A simulated night gets this far only beside some other day sky, because a simulated day has
    // emptied `night` above.
    if (server::isSimulatedSky(night)) {
        error("The simulated sky does day and night both, give it as the day sky");
        return 0;
    }
    data.skyboxDay = day;
    data.skyboxNight = night;
    // Built from `data`, so it has to follow the two assignments. With no endpoint the choice is
    // still stored, and getSkybox returns it.
    std::string packet = server::makeSkyboxPacket(data);
    if (network::Server* endpoint = serverEndpoint(state))
        endpoint->broadcast(packet.data(), static_cast<unsigned>(packet.size()), network::PacketChannel::events);
    return 0;
}

// getSkybox() -> day, night (nil when empty)
int LUA_getSkybox(lua_State* state) {
    server::ServerProgramData* const served = serverData(state);
    lua_settop(state, 0);
    // Pushes exactly two values in either case, so that a nil day cannot move the night into its
    // place.
    for (std::string const* path : {served ? &served->skyboxDay : nullptr, served ? &served->skyboxNight : nullptr}) {
        if (path && !path->empty())
            lua_pushlstring(state, path->data(), path->size());
        else
            lua_pushnil(state);
    }
    return 2;
}

// registerSkybox(name, path) -> true when registered
int LUA_registerSkybox(lua_State* state) {
    server::ServerProgramData* const served = serverData(state);
    LogScope scope("LUA_registerSkybox");
    if (!served || lua_gettop(state) != 2 || lua_type(state, 1) != LUA_TSTRING || lua_type(state, 2) != LUA_TSTRING) {
        refuse(state, "Expected registerSkybox(name, path)");
        // A refusal still hands the script a boolean, like the other ways out of this function.
        lua_pushboolean(state, false);
        return 1;
    }
    std::string name = stringAt(state, 1);
    std::string path = stringAt(state, 2);
    lua_settop(state, 0);
    std::string problem = name.empty() || name.size() > longestName ? "names have to be 1 to 64 characters"
                                                                    : server::checkSkyboxPath(path);
    // Tested last and overwriting `problem`, so this message wins over a complaint about the path.
    if (server::isSimulatedSky(name) || server::isSimulatedSky(path))
        problem = "\"simulated\" is the simulated sky's, setSkybox takes it as it is";
    if (!problem.empty()) {
        error("Can't register skybox " + escapeForLog(name) + ": " + problem);
        lua_pushboolean(state, false);
        return 1;
    }
    // A known name is changed in place and keeps its position in getSkyboxes; it does not get a
    // second entry.
    if (auto* entry = server::findNamedSkybox(*served, name)) {
        entry->name = name;
        entry->path = path;
        // The flag described the entry's former path, so the new one starts as not offered.
        entry->offered = false;
    } else {
        // Growing the vector may move its entries, so no pointer to one may be kept across this
        // call.
        served->namedSkyboxes.push_back({name, path, false});
    }
    lua_pushboolean(state, true);
    return 1;
}

// getSkyboxes() -> {name, ...} in registration order
int LUA_getSkyboxes(lua_State* state) {
    server::ServerProgramData* const served = serverData(state);
    lua_settop(state, 0);
    size_t count = served ? served->namedSkyboxes.size() : 0;
    lua_createtable(state, static_cast<int>(count), 0);
    for (size_t index = 0; index < count; index++) {
        std::string const& name = served->namedSkyboxes[index].name;
        lua_pushlstring(state, name.data(), name.size());
        // Lua lists count from 1, so entry 0 goes to key 1. The table lies below the name just
        // pushed, hence -2, and lua_rawseti pops the name.
        lua_rawseti(state, -2, static_cast<lua_Integer>(index + 1));
    }
    return 1;
}

// Looks the global up inside a protected call, so that a metamethod on _G cannot unwind the host.
int skyGlobalNamed(lua_State* state) {
    lua_getglobal(state, lua_tostring(state, 1));
    return 1;
}

// Calls the script global `name` with the strings (an empty one as nil) and then the numbers.
void callSkyGlobal(lua_State* state, char const* name, std::vector<std::string> const& strings,
                   std::initializer_list<float> numbers) {
    // Every way out returns to this height, so a run of calls leaves the caller's stack as it was.
    int const base = lua_gettop(state);
    lua_pushcfunction(state, skyGlobalNamed);
    lua_pushstring(state, name);
    // A failed lookup leaves an error object and a missing global leaves nil; neither is a
    // function, and both are dropped the same way.
    if (lua_pcall(state, 1, 1, 0) != LUA_OK || !lua_isfunction(state, -1)) {
        lua_settop(state, base);
        error(std::string("Sky settings: there's no Lua function ") + name);
        return;
    }
    for (std::string const& text : strings) {
        if (text.empty())
            lua_pushnil(state);
        else
            lua_pushlstring(state, text.data(), text.size());
    }
    for (float number : numbers)
        lua_pushnumber(state, number);
    int arguments = static_cast<int>(strings.size() + numbers.size());
    if (lua_pcall(state, arguments, 0, 0) != LUA_OK) {
        // A script can raise any value as an error, a table for instance; for one that is no
        // string only its type is logged.
        char const* text = lua_type(state, -1) == LUA_TSTRING ? lua_tostring(state, -1) : nullptr;
        error(std::string("Sky settings: ") + name + " failed: " +
              (text ? escapeForLog(text) : std::string("(error object is a ") + luaL_typename(state, -1) + " value)"));
    }
    lua_settop(state, base);
}

} // namespace

void registerSkyFunctions(lua_State* state) {
    static luaL_Reg const functions[] = {
        {"setSkybox", LUA_setSkybox},     {"getSkybox", LUA_getSkybox}, {"registerSkybox", LUA_registerSkybox},
        {"getSkyboxes", LUA_getSkyboxes}, {nullptr, nullptr},
    };
    registerGlobals(state, functions);
}

// Because each global is looked up at the time of its call, a script that has replaced one, such
// as setWind, receives the preset's values in its own function.
void applySkySettings(lua_State* state, environment::SkySettings const& sky) {
    LogScope scope("applySkySettings");
    using environment::SkySettings;
    callSkyGlobal(state, "setTimeScale", {}, {sky.timeScale});
    callSkyGlobal(state, "setTimeOfDay", {}, {sky.startTime});
    callSkyGlobal(state, "setWind", {}, {sky.windStrength, sky.windDegrees});
    // Clamped because it indexes the array of names: a kind of -1 uses entry 0 and a kind of 7
    // uses entry 2.
    char const* weather = SkySettings::weatherTypeNames[std::clamp(sky.weatherKind, 0, 2)];
    callSkyGlobal(state, "setWeather", {weather}, {sky.weatherIntensity});
    for (int phase = 0; phase < 4; phase++) {
        SkySettings::PhaseColors const& colours = sky.phases[phase];
        std::string name = SkySettings::dayPhaseNames[phase];
        callSkyGlobal(state, "setSkyColor", {name}, {colours.sky.r, colours.sky.g, colours.sky.b});
        callSkyGlobal(state, "setFogColor", {name}, {colours.fog.r, colours.fog.g, colours.fog.b});
        glm::vec3 sun = colours.sun;
        // setSunColor takes a colour scaled to a largest part of 1, then the brightness: a sun of
        // (2, 1, 0.5) goes out as 1, 0.5, 0.25 and 2. A black sun takes the other branch, which
        // avoids dividing by zero.
        float brightest = std::max({sun.r, sun.g, sun.b});
        if (brightest > 0)
            callSkyGlobal(state, "setSunColor", {name},
                          {sun.r / brightest, sun.g / brightest, sun.b / brightest, brightest});
        else
            callSkyGlobal(state, "setSunColor", {name}, {0, 0, 0, brightest});
        callSkyGlobal(state, "setAmbientColor", {name}, {colours.ambient.r, colours.ambient.g, colours.ambient.b});
    }
    callSkyGlobal(state, "setFogDistance", {}, {sky.fogStart, sky.fogEnd});
    callSkyGlobal(state, "setFogHeight", {}, {sky.fogHeight});
    callSkyGlobal(state, "setFogginess", {}, {sky.fogginess});
    std::string day, night;
    sky.skyboxPaths(day, night);
    // With only a day sky the call is setSkybox(day, nil), since callSkyGlobal turns the empty
    // string into nil.
    if (day.empty() && night.empty())
        callSkyGlobal(state, "setSkybox", {}, {});
    else
        callSkyGlobal(state, "setSkybox", {day, night}, {});
}

} // namespace qvl::lua
