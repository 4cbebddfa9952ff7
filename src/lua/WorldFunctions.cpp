/*
 * Gives Lua scripts getters and setters for the world state kept in the running server's
 * ServerProgramData. A setter checks its arguments, looks for a server, writes the fields and then
 * calls changed() to raise worldStateDirty, so a refused call leaves both state and flag alone.
 * Phase and weather names become array positions through lowerWhole, and the colour functions
 * share setPhaseColor and getPhaseColor. Getters read the same fields and leave the flag as it is.
 */
#include "lua/WorldFunctions.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include <glm/vec3.hpp>
#include <lua.hpp>

#include "core/Logger.h"
#include "core/StringFunctions.h"
#include "lua/HostedServer.h"
#include "lua/LuaArguments.h"
#include "server/ServerProgramData.h"

namespace qvl::lua {

namespace {

// A name's position is the number stored in ServerProgramData::weather. setRain, getRain and the
// clamp in getWeather use these numbers directly, so a change of order or length has to reach them
// too.
constexpr std::array<char const*, 3> weatherTypeNames{"none", "rain", "snow"};
// The position indexes phaseColors, so "day" reads and writes phaseColors[2]; reordering the names
// would hand scripts another phase's colours.
constexpr std::array<char const*, 4> phaseNames{"night", "dawn", "day", "dusk"};
constexpr char const* phaseUsage = "Expected a phase name";

// Every setter needs a running server; scripts only run while one exists, but a state made for
// a test or a tool may not have one.
bool haveServer(lua_State* state) {
    if (serverData(state))
        return true;
    refuse(state, "Server not set");
    return false;
}

// Call only once a server is known to exist, since the pointer is used unchecked.
void changed(lua_State* state) { serverData(state)->worldStateDirty = true; }

// Compares whole names, so "Rain" gives 1 and "rai" gives -1. The entries of `names` must be lower
// case to match, and `count` must not exceed the array's length.
int lowerWhole(std::string const& name, char const* const* names, int count) {
    std::string lowered = lowercase(name, false);
    for (int index = 0; index < count; index++)
        if (lowered == names[index])
            return index;
    return -1;
}

// The phase named by a string argument at `index`, or -1 after logging "Unknown phase ...".
int phaseAt(lua_State* state, int index) {
    std::string name = lua_tostring(state, index);
    int phase = lowerWhole(name, phaseNames.data(), 4);
    if (phase < 0)
        error("Unknown phase " + name + ", expected night, dawn, day, or dusk");
    return phase;
}

// One of a phase's four colours by its number (0 sky, 1 fog, 2 sun, 3 ambient), for reading or
// for setting as `Colors` is const or not.
template <typename Colors>
auto& colorOf(Colors& colors, int which) {
    // Numbers other than 0, 1 and 2 land on the ambient colour without a complaint, so a fifth
    // colour needs its own case. The result is a reference into `colors`, valid as long as that
    // object is.
    switch (which) {
    case 0:
        return colors.skyColor;
    case 1:
        return colors.fogColor;
    case 2:
        return colors.sunColor;
    default:
        return colors.ambientColor;
    }
}

// setSkyColor(phase, r, g, b) and its kin; `which` 0 sky, 1 fog, 2 sun, 3 ambient.
int setPhaseColor(lua_State* state, int which, char const* scopeName) {
    LogScope scope(scopeName);
    bool sun = which == 2;
    char const* usage =
        sun ? "Expected a phase name, r, g, b, and optionally brightness" : "Expected a phase name, r, g, b";
    int count = lua_gettop(state);
    glm::vec3 color;
    float brightness = 0;
    // The type test has to come before phaseAt: lua_tostring would turn a number into text and
    // gives null for nil or a table, which std::string can't be built from.
    bool fits = (count == 4 || (sun && count == 5)) && lua_type(state, 1) == LUA_TSTRING &&
                readFiniteFloat(state, 2, color.r) && readFiniteFloat(state, 3, color.g) &&
                readFiniteFloat(state, 4, color.b) && (count == 4 || readFiniteFloat(state, 5, brightness));
    if (!fits)
        return refuse(state, usage);
    int phase = phaseAt(state, 1);
    lua_settop(state, 0);
    if (phase < 0 || !haveServer(state))
        return 0;
    color = glm::max(color, glm::vec3(0.0f));
    glm::vec3& field = colorOf(serverData(state)->phaseColors[phase], which);
    if (sun) {
        // Without a brightness the phase keeps its own: the largest stored component.
        brightness = count == 5 ? std::max(brightness, 0.0f) : std::max({field.r, field.g, field.b});
        // Colour and brightness are stored as one product: (1, 0.5, 0) at brightness 2 becomes (2,
        // 1, 0). The old field must be read before it is overwritten below, and a black sun stays
        // black until a brightness is passed.
        color *= brightness;
    }
    field = color;
    changed(state);
    return 0;
}

int getPhaseColor(lua_State* state, int which, char const* scopeName) {
    LogScope scope(scopeName);
    if (lua_gettop(state) != 1 || lua_type(state, 1) != LUA_TSTRING)
        return refuse(state, phaseUsage);
    int phase = phaseAt(state, 1);
    lua_settop(state, 0);
    if (phase < 0 || !haveServer(state))
        return 0;
    // A copy, so the division below doesn't touch the stored colour.
    glm::vec3 color = colorOf(serverData(state)->phaseColors[phase], which);
    if (which != 2) {
        lua_pushnumber(state, color.r);
        lua_pushnumber(state, color.g);
        lua_pushnumber(state, color.b);
        return 3;
    }
    // The largest component is taken as the brightness, so a stored (2, 1, 0) returns 1, 0.5, 0
    // and 2. A sun set as (0.5, 0.25, 0) at brightness 2 is stored as (1, 0.5, 0) and comes back
    // as that colour at brightness 1: same product, different split.
    float brightness = std::max({color.r, color.g, color.b});
    // Dividing a black sun by its brightness would be 0 / 0, which is NaN, so it returns four
    // zeros instead.
    if (!(brightness > 0))
        color = glm::vec3(0.0f);
    else
        color /= brightness;
    lua_pushnumber(state, color.r);
    lua_pushnumber(state, color.g);
    lua_pushnumber(state, color.b);
    lua_pushnumber(state, brightness);
    return 4;
}

// setTimeOfDay(t): only the fraction of t counts, so -0.25 is three quarters through the day.
int LUA_setTimeOfDay(lua_State* state) {
    LogScope scope("LUA_setTimeOfDay");
    double value = 0;
    if (!getOnlyNumberArgument(state, value) || !haveServer(state))
        return 0;
    // A day is 1000 units long in the stored value: 1.25 becomes 250, and -0.25 becomes 750
    // because floor gives -1 and leaves 0.75.
    serverData(state)->timeOfDay = (value - std::floor(value)) * 1000.0;
    changed(state);
    return 0;
}

// getTimeOfDay() -> fraction of the day, 0 to below 1.
int LUA_getTimeOfDay(lua_State* state) {
    // Arguments are ignored, and without a server the script gets no value and no message, where
    // the setters log one.
    server::ServerProgramData* const served = serverData(state);
    lua_settop(state, 0);
    if (!served)
        return 0;
    // The stored time needn't lie within one day: 1250 gives 0.25, while -250 leaves -0.25, since
    // fmod keeps the sign, and becomes 0.75 below.
    double fraction = std::fmod(served->timeOfDay, 1000.0) / 1000.0;
    if (fraction < 0)
        fraction += 1.0;
    if (!(fraction < 1.0)) // a tiny negative value rounds up to 1
        fraction = 0.0;
    lua_pushnumber(state, fraction);
    return 1;
}

// setTimeScale(s): how fast the day cycle runs; 0 stops it, negative runs it backwards.
int LUA_setTimeScale(lua_State* state) {
    LogScope scope("LUA_setTimeScale");
    double value = 0;
    if (!getOnlyNumberArgument(state, value) || !haveServer(state))
        return 0;
    float scale = static_cast<float>(value);
    if (!std::isfinite(scale)) // finite as a double, too large for the field
        return refuse(state, "Expected 1 number argument");
    serverData(state)->timeScale = scale;
    changed(state);
    return 0;
}

int LUA_getTimeScale(lua_State* state) {
    server::ServerProgramData* const served = serverData(state);
    lua_settop(state, 0);
    if (!served)
        return 0;
    lua_pushnumber(state, served->timeScale);
    return 1;
}

// setWaterLevel([level]): a level puts water there; no argument or nil removes the water.
int LUA_setWaterLevel(lua_State* state) {
    server::ServerProgramData* const served = serverData(state);
    LogScope scope("LUA_setWaterLevel");
    int count = lua_gettop(state);
    float level = 0;
    bool removes = count == 0 || (count == 1 && lua_isnil(state, 1));
    if (!removes && !(count == 1 && readFiniteFloat(state, 1, level)))
        return refuse(state, "Expected no arguments or 1 number argument");
    lua_settop(state, 0);
    if (!haveServer(state))
        return 0;
    // Removing the water leaves the old waterLevel in place, so hasWater has to be looked at
    // before the level is used, as getWaterLevel does.
    served->hasWater = !removes;
    if (!removes)
        served->waterLevel = level;
    changed(state);
    return 0;
}

// Answers nil both for no water and for no server. setWaterLevel takes nil as removal, so a value
// read here can be handed back to it later.
int LUA_getWaterLevel(lua_State* state) {
    server::ServerProgramData* const served = serverData(state);
    lua_settop(state, 0);
    if (!served || !served->hasWater) {
        lua_pushnil(state);
        return 1;
    }
    lua_pushnumber(state, served->waterLevel);
    return 1;
}

// setWind(strength[, degrees]): strength clamped to 0..1; a non-finite value counts as 0.
int LUA_setWind(lua_State* state) {
    server::ServerProgramData* const served = serverData(state);
    LogScope scope("LUA_setWind");
    int count = lua_gettop(state);
    double strength = 0, degrees = 0;
    if ((count != 1 && count != 2) || !readNumber(state, 1, strength) || (count == 2 && !readNumber(state, 2, degrees)))
        return refuse(state, "Expected setWind(strength) or setWind(strength, degrees)");
    lua_settop(state, 0);
    if (!haveServer(state))
        return 0;
    served->windStrength = std::isfinite(strength) ? static_cast<float>(std::clamp(strength, 0.0, 1.0)) : 0.0f;
    // With the strength alone the wind keeps its direction. Degrees are stored as radians, 90 as
    // about 1.5708, and aren't wrapped, so 450 reads back as about 450. The second check catches a
    // finite double too large for a float.
    if (count == 2) {
        float direction = static_cast<float>(std::isfinite(degrees) ? degrees : 0.0) * 0.017453292f;
        served->windDirection = std::isfinite(direction) ? direction : 0.0f;
    }
    changed(state);
    return 0;
}

int LUA_getWind(lua_State* state) {
    server::ServerProgramData* const served = serverData(state);
    lua_settop(state, 0);
    if (!served)
        return 0;
    lua_pushnumber(state, served->windStrength);
    lua_pushnumber(state, served->windDirection * 57.29578f);
    return 2;
}

// Kind and intensity are written together here so that they can't drift apart. Callers check for a
// server first and pass intensity 0 with kind 0.
void storeWeather(lua_State* state, int kind, float intensity) {
    server::ServerProgramData* const served = serverData(state);
    served->weather = kind;
    served->weatherIntensity = intensity;
    changed(state);
}

// setWeather(name[, howHard]): "none", "rain" or "snow" in any case; howHard 0 to 1.
int LUA_setWeather(lua_State* state) {
    LogScope scope("LUA_setWeather");
    int count = lua_gettop(state);
    double howHard = 0;
    if ((count != 1 && count != 2) || lua_type(state, 1) != LUA_TSTRING ||
        (count == 2 && !readNumber(state, 2, howHard)))
        return refuse(state, "Expected a weather name and optionally how hard it's coming down");
    // Copied before the stack is cleared, since Lua may collect the string once nothing on the
    // stack refers to it.
    std::string name = lua_tostring(state, 1);
    lua_settop(state, 0);
    int kind = lowerWhole(name, weatherTypeNames.data(), 3);
    if (kind < 0)
        return refuse(state, "Unknown weather " + name + ", expected none, rain, or snow");
    if (!haveServer(state))
        return 0;
    // A name without an amount means full strength, except for none, which has no strength.
    float intensity = kind == 0 ? 0.0f : 1.0f;
    if (count == 2) {
        float hard = static_cast<float>(howHard);
        // An amount of zero or less, or NaN, clears the weather: ("snow", 0) is stored as 0 and 0,
        // ("rain", 0.4) as 1 and 0.4, ("snow", 3) as 2 and 1. The test is on the float, so 1e-60,
        // which rounds to 0 there, clears it too.
        if (hard < 0 || kind == 0 || !(hard > 0))
            kind = 0, intensity = 0.0f;
        else
            intensity = std::min(hard, 1.0f);
    }
    storeWeather(state, kind, intensity);
    return 0;
}

int LUA_getWeather(lua_State* state) {
    server::ServerProgramData* const served = serverData(state);
    lua_settop(state, 0);
    if (!served)
        return 0;
    // The clamp keeps the index inside weatherTypeNames whatever number the server holds; a 7
    // would be reported as snow.
    int kind = std::clamp(served->weather, 0, 2);
    lua_pushstring(state, weatherTypeNames[kind]);
    lua_pushnumber(state, kind == 0 ? 0.0f : served->weatherIntensity);
    return 2;
}

int LUA_setFogginess(lua_State* state) {
    LogScope scope("LUA_setFogginess");
    double amount = 0;
    if (lua_gettop(state) != 1 || !readFiniteNumber(state, 1, amount))
        return refuse(state, "Expected setFogginess(amount), 0 for clear up to 1 for thick fog");
    lua_settop(state, 0);
    if (!haveServer(state))
        return 0;
    // Amounts out of range are clamped, so 3 is stored as 1, whereas the fog distance and height
    // setters refuse theirs.
    serverData(state)->fogginess = static_cast<float>(std::clamp(amount, 0.0, 1.0));
    changed(state);
    return 0;
}

int LUA_getFogginess(lua_State* state) {
    server::ServerProgramData* const served = serverData(state);
    lua_settop(state, 0);
    if (!served)
        return 0;
    lua_pushnumber(state, served->fogginess);
    return 1;
}

// setRain(amount): rain at that strength; 0 clears the weather, snow turns to rain.
int LUA_setRain(lua_State* state) {
    LogScope scope("LUA_setRain");
    float amount = 0;
    if (lua_gettop(state) != 1 || !readFiniteFloat(state, 1, amount))
        return refuse(state, "Expected 1 number argument");
    lua_settop(state, 0);
    if (!haveServer(state))
        return 0;
    // Each branch stores a matching pair: -2 gives none at 0, 2.5 gives rain at 1, 0.3 gives rain
    // at 0.3, and 0 takes the last branch as none at 0.
    if (amount < 0)
        storeWeather(state, 0, 0.0f);
    else if (amount > 1)
        storeWeather(state, 1, 1.0f);
    else
        storeWeather(state, amount > 0 ? 1 : 0, amount);
    return 0;
}

int LUA_getRain(lua_State* state) {
    server::ServerProgramData* const served = serverData(state);
    lua_settop(state, 0);
    if (!served)
        return 0;
    // Snow counts as no rain, so its intensity is reported by getWeather but not here.
    lua_pushnumber(state, served->weather == 1 ? served->weatherIntensity : 0.0f);
    return 1;
}

// The number picks the colour in colorOf. A setter and its getter must pass the same one, or a
// script would read back a different colour from the one it set.
int LUA_setSkyColor(lua_State* state) { return setPhaseColor(state, 0, "LUA_setSkyColor"); }
int LUA_getSkyColor(lua_State* state) { return getPhaseColor(state, 0, "LUA_getSkyColor"); }
int LUA_setFogColor(lua_State* state) { return setPhaseColor(state, 1, "LUA_setFogColor"); }
int LUA_getFogColor(lua_State* state) { return getPhaseColor(state, 1, "LUA_getFogColor"); }
int LUA_setSunColor(lua_State* state) { return setPhaseColor(state, 2, "LUA_setSunColor"); }
int LUA_getSunColor(lua_State* state) { return getPhaseColor(state, 2, "LUA_getSunColor"); }
int LUA_setAmbientColor(lua_State* state) { return setPhaseColor(state, 3, "LUA_setAmbientColor"); }
int LUA_getAmbientColor(lua_State* state) { return getPhaseColor(state, 3, "LUA_getAmbientColor"); }

// setFogDistance(start, end): 0 <= start < end <= 1000.
int LUA_setFogDistance(lua_State* state) {
    server::ServerProgramData* const served = serverData(state);
    LogScope scope("LUA_setFogDistance");
    double start = 0, end = 0;
    if (lua_gettop(state) != 2 || !readFiniteNumber(state, 1, start) || !readFiniteNumber(state, 2, end))
        return refuse(state, "Expected 2 number arguments");
    lua_settop(state, 0);
    // Checked before either field is written, so both change or neither does: (0, 1000) passes,
    // while (50, 50) and (-1, 20) are refused.
    if (!(0 <= start && start < end && end <= 1000))
        return refuse(state, "Fog distances need 0 <= start < end <= 1000");
    if (!haveServer(state))
        return 0;
    served->fogStart = static_cast<float>(start);
    served->fogEnd = static_cast<float>(end);
    changed(state);
    return 0;
}

int LUA_getFogDistance(lua_State* state) {
    server::ServerProgramData* const served = serverData(state);
    lua_settop(state, 0);
    if (!served)
        return 0;
    lua_pushnumber(state, served->fogStart);
    lua_pushnumber(state, served->fogEnd);
    return 2;
}

// setFogHeight(height): 0 to 2000.
int LUA_setFogHeight(lua_State* state) {
    LogScope scope("LUA_setFogHeight");
    double height = 0;
    if (lua_gettop(state) != 1 || !readFiniteNumber(state, 1, height))
        return refuse(state, "Expected 1 number argument");
    lua_settop(state, 0);
    if (!(0 <= height && height <= 2000))
        return refuse(state, "Fog height needs 0 <= height <= 2000");
    if (!haveServer(state))
        return 0;
    serverData(state)->fogHeight = static_cast<float>(height);
    changed(state);
    return 0;
}

int LUA_getFogHeight(lua_State* state) {
    server::ServerProgramData* const served = serverData(state);
    lua_settop(state, 0);
    if (!served)
        return 0;
    lua_pushnumber(state, served->fogHeight);
    return 1;
}

// resetDayCycle(): the default phase colours and fog; time, wind and weather stay.
int LUA_resetDayCycle(lua_State* state) {
    server::ServerProgramData* const served = serverData(state);
    lua_settop(state, 0);
    if (!served)
        return 0;
    // Of the fog, the distances and the height go back to fixed values; fogginess keeps what was
    // set, and so does the water.
    served->phaseColors = server::ServerProgramData::defaultPhaseColors;
    served->fogStart = 150.0f;
    served->fogEnd = 290.0f;
    served->fogHeight = 40.0f;
    changed(state);
    return 0;
}

} // namespace

void registerWorldFunctions(lua_State* state) {
    // The header promises a fixed order, so the rows shouldn't be sorted. The null pair marks the
    // end of a luaL_Reg list and has to stay last.
    static luaL_Reg const functions[] = {
        {"setTimeOfDay", LUA_setTimeOfDay},
        {"getTimeOfDay", LUA_getTimeOfDay},
        {"setTimeScale", LUA_setTimeScale},
        {"getTimeScale", LUA_getTimeScale},
        {"setWaterLevel", LUA_setWaterLevel},
        {"getWaterLevel", LUA_getWaterLevel},
        {"setWind", LUA_setWind},
        {"getWind", LUA_getWind},
        {"setWeather", LUA_setWeather},
        {"getWeather", LUA_getWeather},
        {"setFogginess", LUA_setFogginess},
        {"getFogginess", LUA_getFogginess},
        {"setRain", LUA_setRain},
        {"getRain", LUA_getRain},
        {"setSkyColor", LUA_setSkyColor},
        {"getSkyColor", LUA_getSkyColor},
        {"setFogColor", LUA_setFogColor},
        {"getFogColor", LUA_getFogColor},
        {"setSunColor", LUA_setSunColor},
        {"getSunColor", LUA_getSunColor},
        {"setAmbientColor", LUA_setAmbientColor},
        {"getAmbientColor", LUA_getAmbientColor},
        {"setFogDistance", LUA_setFogDistance},
        {"getFogDistance", LUA_getFogDistance},
        {"setFogHeight", LUA_setFogHeight},
        {"getFogHeight", LUA_getFogHeight},
        {"resetDayCycle", LUA_resetDayCycle},
        {nullptr, nullptr},
    };
    registerGlobals(state, functions);
}

} // namespace qvl::lua
