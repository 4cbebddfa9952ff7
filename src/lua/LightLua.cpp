/*
 * Gives Lua scripts the functions and methods that create, find, read, change and destroy lights.
 * A call comes in as a Lua stack holding the light's table and its arguments, which are counted,
 * converted and removed before the light is touched. Most methods go through `getter` or `setter`,
 * which resolve the table to a live Light and run a small lambda on it; `createLight`,
 * `setShadows` and `attachToDynamic` unpack their own stacks. Wrong calls are logged and return no
 * results instead of raising a Lua error. `getLightFunctions` ties the functions to the names
 * scripts use.
 */
#include "lua/LightLua.h"

#include <string>

#include <glm/geometric.hpp>
#include <lua.hpp>

#include "core/Logger.h"
#include "lua/DynamicMethods.h"
#include "lua/HostedServer.h"
#include "lua/LuaArguments.h"
#include "lua/ObjHolderLua.h"
#include "lua/RegistryLookups.h"
#include "server/ServerProgramData.h"
#include "simulation/Dynamic.h"
#include "simulation/Light.h"

namespace qvl::lua {

using simulation::Light;

namespace {

// Null when the state has no server data or that data has no lights registry, so callers test one
// pointer for both cases.
simulation::ObjHolder<Light>* lightRegistry(lua_State* state) {
    server::ServerProgramData* const served = serverData(state);
    return served ? served->lights : nullptr;
}

// [-n, +0, -] The light of argument 1 after the `count` numbers that follow it, read into `out`;
// empty after the message. Numbers are read before the light, so a bad number and a gone light
// report only the number. Leaves the stack empty.
std::shared_ptr<Light> popLightAndNumbers(lua_State* state, int count, float* out, std::string const& usage) {
    // The light itself takes one position, hence count + 1: setColor with r, g and b must arrive
    // with exactly four values on the stack.
    if (lua_gettop(state) != count + 1) {
        refuse(state, "Expected " + std::to_string(count + 1) + " arguments " + usage);
        return nullptr;
    }
    // Reading starts at position 2, behind the light, yet the message counts from the first
    // number: a bad b in setColor sits at position 4 and is reported as argument 3.
    if (!readNumberArguments(state, 2, count, out, usage)) {
        lua_settop(state, 0);
        return nullptr;
    }
    if (!lightRegistry(state)) {
        refuse(state, "lights ObjHolder is null");
        return nullptr;
    }
    // The numbers are already copied to `out`. Cutting the stack down to the light puts its table
    // on top, where popObject takes it from.
    lua_settop(state, 1);
    auto light = popObject(state, *lightRegistry(state));
    lua_settop(state, 0);
    if (!light)
        error("Invalid light passed, was it deleted already?");
    return light;
}

// With a count of 0 the read loop never runs, so the null `out` is never written to.
std::shared_ptr<Light> popOnlyLight(lua_State* state, std::string const& usage) {
    return popLightAndNumbers(state, 0, nullptr, usage);
}

// The first value is pushed deepest, so a script receives them in list order. The count returned
// is what Lua needs as the number of results.
int pushNumbers(lua_State* state, std::initializer_list<float> values) {
    for (float value : values)
        lua_pushnumber(state, value);
    return static_cast<int>(values.size());
}

// A getter: the light alone, then its values.
template <typename Read>
int getter(lua_State* state, char const* usage, Read read) {
    // `read` pushes the values itself and answers how many there are. Without a light the error is
    // already logged, and 0 makes the method return nothing. The shared pointer keeps the light
    // alive while `read` runs.
    auto light = popOnlyLight(state, usage);
    return light ? read(*light) : 0;
}

// A setter of `Count` numbers handed over in argument order.
template <int Count, typename Apply>
int setter(lua_State* state, char const* usage, Apply apply) {
    // Left unset until popLightAndNumbers fills it; `apply` runs only after all `Count` numbers
    // were read, so it never sees an unset element.
    float values[Count];
    if (auto light = popLightAndNumbers(state, Count, values, usage))
        apply(*light, values);
    return 0;
}

// Reads three floats in a row from the pointer, so the array must have at least three left from
// there on.
glm::vec3 vec(float const* values) { return {values[0], values[1], values[2]}; }

} // namespace

// Builds a light from nine numbers and returns its Lua object. No light comes before the numbers
// here, so they start at position 1 and popLightAndNumbers can't be used.
int LUA_createLight(lua_State* state) {
    LogScope scope("(LUA) createLight");
    std::string const usage = "createLight(x, y, z, r, g, b, brightness, flicker, coronaWidth)";
    if (lua_gettop(state) != 9)
        return refuse(state, "Expected 9 arguments " + usage);
    float values[9];
    bool read = readNumberArguments(state, 1, 9, values, usage);
    // Cleared before the result is tested, so that both the failing and the successful path go on
    // with an empty stack.
    lua_settop(state, 0);
    if (!read)
        return 0;
    if (!lightRegistry(state))
        return refuse(state, "lights ObjHolder is null");
    // Elements 0 to 2 are the position, 3 to 5 the colour, then brightness, flicker and corona
    // width: the same order as in the usage text.
    auto light = lightRegistry(state)->create(vec(values), vec(values + 3), values[6], values[7], values[8]);
    pushObject(state, *lightRegistry(state), light);
    return 1;
}

int LUA_getLightId(lua_State* state) {
    LogScope scope("(LUA) getLightId");
    // Nothing is checked here: the arguments and the registry pointer, which may be null, go to
    // pushKindById as they are.
    return pushKindById(state, lightRegistry(state), "getLightId", "light", "lights");
}

int LUA_getLightIdx(lua_State* state) {
    LogScope scope("(LUA) getLightIdx");
    return pushKindByIndex(state, lightRegistry(state), "getLightIdx", "light", "lights");
}

int LUA_getNumLights(lua_State* state) {
    LogScope scope("(LUA) getNumLights");
    if (lua_gettop(state) != 0)
        return refuse(state, "Expected 0 arguments getNumLights()");
    if (!lightRegistry(state))
        return refuse(state, "lights ObjHolder is null");
    // The number of lights the registry holds at this moment, so it changes as lights are created
    // and destroyed.
    lua_pushinteger(state, static_cast<lua_Integer>(lightRegistry(state)->objects.size()));
    return 1;
}

int LUA_lightDestroy(lua_State* state) {
    LogScope scope("(LUA) light:destroy");
    // The registry can be used without a new null test, because popOnlyLight hands back a light
    // only after finding the registry.
    if (auto light = popOnlyLight(state, "light:destroy()"))
        lightRegistry(state)->destroy(light);
    return 0;
}

int LUA_lightGetPosition(lua_State* state) {
    LogScope scope("(LUA) light:getPosition");
    return getter(state, "light:getPosition()", [&](Light const& light) {
        // Copied once so that the three results come from a single call of getPosition.
        glm::vec3 at = light.getPosition();
        return pushNumbers(state, {at.x, at.y, at.z});
    });
}

int LUA_lightSetPosition(lua_State* state) {
    LogScope scope("(LUA) light:setPosition");
    // Setters call the Light's own method instead of writing its fields, so whatever that method
    // checks or records also applies to changes made by scripts.
    return setter<3>(state, "light:setPosition(x, y, z)", [](Light& light, float* v) { light.setPosition(vec(v)); });
}

int LUA_lightGetColor(lua_State* state) {
    LogScope scope("(LUA) light:getColor");
    return getter(state, "light:getColor()", [&](Light const& light) {
        return pushNumbers(state, {light.colour.r, light.colour.g, light.colour.b});
    });
}

int LUA_lightSetColor(lua_State* state) {
    LogScope scope("(LUA) light:setColor");
    return setter<3>(state, "light:setColor(r, g, b)", [](Light& light, float* v) { light.setColor(vec(v)); });
}

int LUA_lightGetBrightness(lua_State* state) {
    LogScope scope("(LUA) light:getBrightness");
    return getter(state, "light:getBrightness()",
                  [&](Light const& light) { return pushNumbers(state, {light.brightness}); });
}

int LUA_lightSetBrightness(lua_State* state) {
    LogScope scope("(LUA) light:setBrightness");
    return setter<1>(state, "light:setBrightness(brightness)",
                     [](Light& light, float* v) { light.setBrightness(v[0]); });
}

int LUA_lightGetFlicker(lua_State* state) {
    LogScope scope("(LUA) light:getFlicker");
    return getter(state, "light:getFlicker()", [&](Light const& light) { return pushNumbers(state, {light.flicker}); });
}

int LUA_lightSetFlicker(lua_State* state) {
    LogScope scope("(LUA) light:setFlicker");
    return setter<1>(state, "light:setFlicker(distance)", [](Light& light, float* v) { light.setFlicker(v[0]); });
}

int LUA_lightGetBlink(lua_State* state) {
    LogScope scope("(LUA) light:getBlink");
    return getter(state, "light:getBlink()", [&](Light const& light) {
        // Two results, the period first and the depth second.
        return pushNumbers(state, {light.blinkPeriod, light.blinkDepth});
    });
}

int LUA_lightSetBlink(lua_State* state) {
    LogScope scope("(LUA) light:setBlink");
    return setter<2>(state, "light:setBlink(speed, strength)",
                     [](Light& light, float* v) { light.setBlink(v[0], v[1]); });
}

int LUA_lightGetCoronaWidth(lua_State* state) {
    LogScope scope("(LUA) light:getCoronaWidth");
    return getter(state, "light:getCoronaWidth()",
                  [&](Light const& light) { return pushNumbers(state, {light.coronaWidth}); });
}

int LUA_lightSetCoronaWidth(lua_State* state) {
    LogScope scope("(LUA) light:setCoronaWidth");
    return setter<1>(state, "light:setCoronaWidth(width)", [](Light& light, float* v) { light.setCoronaWidth(v[0]); });
}

int LUA_lightGetRange(lua_State* state) {
    LogScope scope("(LUA) light:getRange");
    // Asked of the light through a method rather than read from a field. Scripts can't set it: the
    // method list below has getRange but no setRange.
    return getter(state, "light:getRange()",
                  [&](Light const& light) { return pushNumbers(state, {light.getRange()}); });
}

int LUA_lightGetDirection(lua_State* state) {
    LogScope scope("(LUA) light:getDirection");
    return getter(state, "light:getDirection()", [&](Light const& light) {
        return pushNumbers(state, {light.direction.x, light.direction.y, light.direction.z});
    });
}

// Takes a vector of any length above 0.0001, so it needn't be a unit vector: 0, 0, 2 is passed on,
// while 0, 0, 0.00005 logs the error and leaves the light unchanged.
int LUA_lightSetDirection(lua_State* state) {
    LogScope scope("(LUA) light:setDirection");
    return setter<3>(state, "light:setDirection(x, y, z)", [](Light& light, float* v) {
        // The same bound as Light::setDirection, which refuses such a vector silently.
        if (glm::length(vec(v)) <= 0.0001f)
            error("light:setDirection needs a direction that isn't 0, 0, 0");
        else
            light.setDirection(vec(v));
    });
}

int LUA_lightGetConeAngle(lua_State* state) {
    LogScope scope("(LUA) light:getConeAngle");
    return getter(state, "light:getConeAngle()",
                  [&](Light const& light) { return pushNumbers(state, {light.coneAngle}); });
}

int LUA_lightSetConeAngle(lua_State* state) {
    LogScope scope("(LUA) light:setConeAngle");
    return setter<1>(state, "light:setConeAngle(degrees)", [](Light& light, float* v) { light.setConeAngle(v[0]); });
}

int LUA_lightGetSpin(lua_State* state) {
    LogScope scope("(LUA) light:getSpin");
    return getter(state, "light:getSpin()", [&](Light const& light) { return pushNumbers(state, {light.spin}); });
}

int LUA_lightSetSpin(lua_State* state) {
    LogScope scope("(LUA) light:setSpin");
    return setter<1>(state, "light:setSpin(degreesPerSecond)", [](Light& light, float* v) { light.setSpin(v[0]); });
}

int LUA_lightGetShadows(lua_State* state) {
    LogScope scope("(LUA) light:getShadows");
    return getter(state, "light:getShadows()", [&](Light const& light) {
        // pushNumbers handles only floats, so the boolean is pushed here and the single result
        // counted by hand.
        lua_pushboolean(state, light.shadows);
        return 1;
    });
}

// setShadows(shadows): a Lua boolean, nothing else that Lua counts as true or false.
int LUA_lightSetShadows(lua_State* state) {
    LogScope scope("(LUA) light:setShadows");
    if (lua_gettop(state) != 2 || !lua_isboolean(state, 2))
        return refuse(state, "Expected light:setShadows(shadows) with true or false");
    // Must be read before the stack is cut, since the next line removes it.
    bool shadows = lua_toboolean(state, 2);
    // popOnlyLight insists on exactly one value, so the boolean has to go before the light is
    // resolved.
    lua_settop(state, 1);
    if (auto light = popOnlyLight(state, "light:setShadows(shadows)"))
        light->setShadows(shadows);
    return 0;
}

// Fastens the light to a dynamic, optionally to a named mesh and with an offset. Both options may
// be left out independently, so the argument count decides which are present. Everything is
// validated before the light is changed.
int LUA_lightAttachToDynamic(lua_State* state) {
    LogScope scope("(LUA) light:attachToDynamic");
    std::string const usage = "light:attachToDynamic(dynamic[, meshName][, offsetX, offsetY, offsetZ])";
    int n = lua_gettop(state);
    // Counting the light, 2 is the dynamic alone, 3 adds a mesh name, 5 adds an offset and 6 adds
    // both. A count of 4 fits no form and is refused below.
    bool withMesh = n == 3 || n == 6;
    // lua_type rather than lua_isstring, which also accepts numbers: a lone number in third place
    // is refused instead of being taken as a mesh name.
    if ((n != 2 && n != 3 && n != 5 && n != 6) || (withMesh && lua_type(state, 3) != LUA_TSTRING))
        return refuse(state, "Expected " + usage);
    float offset[3] = {0, 0, 0};
    // The offset is always the last three values: with 5 arguments it starts at position 3, with 6
    // at position 4, which is n - 2 both times. Without one it stays 0, 0, 0.
    if ((n == 5 || n == 6) && !readNumberArguments(state, n - 2, 3, offset, usage)) {
        lua_settop(state, 0);
        return 0;
    }
    auto* pd = serverData(state);
    if (!pd || !pd->lights || !pd->dynamics)
        return refuse(state, "lights or dynamics ObjHolder is null");
    // Copied while the string is still on the stack; once it is removed, Lua may collect it and
    // the pointer would dangle.
    std::string meshName = withMesh ? lua_tostring(state, 3) : "";
    lua_settop(state, 2);
    // The dynamic lies above the light, so it has to be popped first. Swapping these two lines
    // would look up each table in the other's registry.
    auto dynamic = popObject(state, *pd->dynamics);
    auto light = popObject(state, *pd->lights);
    lua_settop(state, 0);
    if (!dynamic || !light)
        return refuse(state, "Invalid light or dynamic passed to " + usage);
    int mesh = -1;
    // When no mesh index can be settled for the name, the light keeps whatever attachment it had.
    if (attachmentMeshIndex(*dynamic, meshName, mesh))
        light->attachToDynamic(dynamic, mesh, vec(offset));
    return 0;
}

luaL_Reg* getLightFunctions(lua_State* state) {
    // luaL_setfuncs reads up to the first null name, so the empty entry must stay last.
    static luaL_Reg const globals[] = {
        {"createLight", LUA_createLight},
        {"getLightId", LUA_getLightId},
        {"getLightIdx", LUA_getLightIdx},
        {"getNumLights", LUA_getNumLights},
        {nullptr, nullptr},
    };
    registerGlobals(state, globals);
    // 23 methods and the closing empty entry. Adding a method means raising this size too, or the
    // list no longer compiles.
    return new luaL_Reg[24]{
        {"destroy", LUA_lightDestroy},
        {"getPosition", LUA_lightGetPosition},
        {"setPosition", LUA_lightSetPosition},
        {"getColor", LUA_lightGetColor},
        {"setColor", LUA_lightSetColor},
        {"getBrightness", LUA_lightGetBrightness},
        {"setBrightness", LUA_lightSetBrightness},
        {"getFlicker", LUA_lightGetFlicker},
        {"setFlicker", LUA_lightSetFlicker},
        {"getBlink", LUA_lightGetBlink},
        {"setBlink", LUA_lightSetBlink},
        {"getCoronaWidth", LUA_lightGetCoronaWidth},
        {"setCoronaWidth", LUA_lightSetCoronaWidth},
        {"getRange", LUA_lightGetRange},
        {"getDirection", LUA_lightGetDirection},
        {"setDirection", LUA_lightSetDirection},
        {"getConeAngle", LUA_lightGetConeAngle},
        {"setConeAngle", LUA_lightSetConeAngle},
        {"getSpin", LUA_lightGetSpin},
        {"setSpin", LUA_lightSetSpin},
        {"getShadows", LUA_lightGetShadows},
        {"setShadows", LUA_lightSetShadows},
        {"attachToDynamic", LUA_lightAttachToDynamic},
        {nullptr, nullptr},
    };
}

} // namespace qvl::lua
