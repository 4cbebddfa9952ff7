#include "lua/LightTable.h"

#include <cmath>
#include <string>

#include <glm/geometric.hpp>
#include <lua.hpp>

#include "bricks/BrickAttachments.h"
#include "core/Logger.h"
#include "lua/LuaArguments.h"

namespace qvl::lua {

namespace {

void pushVector(lua_State* state, glm::vec3 const& value, char const* key) {
    lua_createtable(state, 3, 0);
    for (int i = 0; i < 3; i++) {
        lua_pushnumber(state, value[i]);
        lua_rawseti(state, -2, i + 1);
    }
    lua_setfield(state, -2, key);
}

void pushNumber(lua_State* state, float value, char const* key) {
    lua_pushnumber(state, value);
    lua_setfield(state, -2, key);
}

// [-0, +0, -] Elements 1 to 3 of the table on the top into `out`, raw (no script code runs);
// stops at the first that is not a finite number, after storing it (0 when not a number).
bool readVector(lua_State* state, glm::vec3& out) {
    if (!lua_istable(state, -1))
        return false;
    for (int i = 0; i < 3; i++) {
        lua_rawgeti(state, -1, i + 1);
        bool number = lua_type(state, -1) == LUA_TNUMBER;
        out[i] = number ? numberToFloat(lua_tonumber(state, -1)) : 0.0f;
        lua_pop(state, 1);
        if (!number || !std::isfinite(out[i]))
            return false;
    }
    return true;
}

bool readScalar(lua_State* state, float& out) {
    bool number = lua_type(state, -1) == LUA_TNUMBER;
    out = number ? numberToFloat(lua_tonumber(state, -1)) : 0.0f;
    return number;
}

// The entry whose key and value sit on the top of the stack: known (one of the eleven keys)
// and good (its value of the right kind).
void readEntry(lua_State* state, std::string const& key, bricks::BrickAttachments& light, bool& known, bool& good) {
    known = true;
    if (key == "color")
        good = readVector(state, light.color);
    else if (key == "direction")
        good = readVector(state, light.direction);
    else if (key == "offset")
        good = readVector(state, light.offset);
    else if (key == "brightness")
        good = readScalar(state, light.brightness);
    else if (key == "flicker")
        good = readScalar(state, light.flicker);
    else if (key == "blinkSpeed")
        good = readScalar(state, light.blinkSpeed);
    else if (key == "blinkStrength")
        good = readScalar(state, light.blinkStrength);
    else if (key == "coronaWidth")
        good = readScalar(state, light.coronaWidth);
    else if (key == "coneAngle")
        good = readScalar(state, light.coneAngle);
    else if (key == "spin")
        good = readScalar(state, light.spin);
    else if (key == "shadows") {
        good = lua_isboolean(state, -1);
        light.shadows = lua_toboolean(state, -1);
    } else {
        known = false;
        good = false;
    }
}

} // namespace

void pushLightTable(lua_State* state, bricks::BrickAttachments const& attachments) {
    lua_createtable(state, 0, 11);
    pushVector(state, attachments.color, "color");
    pushVector(state, attachments.direction, "direction");
    pushVector(state, attachments.offset, "offset");
    pushNumber(state, attachments.brightness, "brightness");
    pushNumber(state, attachments.flicker, "flicker");
    pushNumber(state, attachments.blinkSpeed, "blinkSpeed");
    pushNumber(state, attachments.blinkStrength, "blinkStrength");
    pushNumber(state, attachments.coronaWidth, "coronaWidth");
    pushNumber(state, attachments.coneAngle, "coneAngle");
    pushNumber(state, attachments.spin, "spin");
    lua_pushboolean(state, attachments.shadows);
    lua_setfield(state, -2, "shadows");
}

bool readLightTable(lua_State* state, int index, bricks::BrickAttachments& attachments) {
    lua_pushnil(state);
    while (lua_next(state, index) != 0) {
        // Only a string key is read as text: lua_tolstring would turn a number key into a
        // string in place, and lua_next could then no longer find its place in the table.
        std::string key;
        if (lua_type(state, -2) == LUA_TSTRING) {
            size_t length = 0;
            char const* bytes = lua_tolstring(state, -2, &length);
            key.assign(bytes, length);
        }
        bool known = false, good = false;
        readEntry(state, key, attachments, known, good);
        if (!good) {
            lua_pop(state, 2);
            error(known ? "Light field " + key + " has the wrong kind of value, see LuaAPI.md"
                        : "Lights have no field named " + key + ", see LuaAPI.md");
            return false;
        }
        lua_pop(state, 1);
    }
    if (glm::length(attachments.direction) < 0.0001f) {
        error("A light's direction can't be 0, 0, 0");
        return false;
    }
    return true;
}

} // namespace qvl::lua
