#include "lua/LightTable.h"

#include <cmath>
#include <cstring>
#include <string>

#include <glm/geometric.hpp>
#include <lua.hpp>

#include "bricks/BrickAttachments.h"
#include "core/Logger.h"

namespace qvl::lua {

namespace {

// [-0, +0, -] Elements 1 to 3 of the table at the top into `out`, each 0 when it is no number;
// stops after storing the first that is not a finite number. True when all three were.
bool readTriple(lua_State* state, glm::vec3& out) {
    if (!lua_istable(state, -1))
        return false;
    for (int i = 0; i < 3; i++) {
        lua_rawgeti(state, -1, i + 1);
        int isNumber = 0;
        double value = lua_tonumberx(state, -1, &isNumber);
        lua_pop(state, 1);
        out[i] = isNumber ? static_cast<float>(value) : 0.0f;
        if (!isNumber || !std::isfinite(value))
            return false;
    }
    return true;
}

// [-0, +0, -] The number at the top as a float (0 when it is none); true when it is a number.
bool readScalar(lua_State* state, float& out) {
    int isNumber = 0;
    double value = lua_tonumberx(state, -1, &isNumber);
    out = isNumber ? static_cast<float>(value) : 0.0f;
    return isNumber;
}

// [-0, +0, -] Reads the value at the top for that key: known when the key is a light field,
// and the result whether the value has that field's kind.
bool readField(lua_State* state, std::string const& key, bricks::BrickAttachments& record, bool& known) {
    known = true;
    if (key == "color")
        return readTriple(state, record.color);
    if (key == "direction")
        return readTriple(state, record.direction);
    if (key == "offset")
        return readTriple(state, record.offset);
    if (key == "shadows") {
        record.shadows = lua_toboolean(state, -1);
        return lua_isboolean(state, -1);
    }
    struct Scalar {
        char const* name;
        float bricks::BrickAttachments::*field;
    };
    static Scalar const scalars[] = {
        {"brightness", &bricks::BrickAttachments::brightness},
        {"flicker", &bricks::BrickAttachments::flicker},
        {"blinkSpeed", &bricks::BrickAttachments::blinkSpeed},
        {"blinkStrength", &bricks::BrickAttachments::blinkStrength},
        {"coronaWidth", &bricks::BrickAttachments::coronaWidth},
        {"coneAngle", &bricks::BrickAttachments::coneAngle},
        {"spin", &bricks::BrickAttachments::spin},
    };
    for (Scalar const& scalar : scalars)
        if (key == scalar.name)
            return readScalar(state, record.*scalar.field);
    known = false;
    return false;
}

} // namespace

bool readLightTable(lua_State* state, int index, bricks::BrickAttachments& record) {
    lua_pushnil(state);
    while (lua_next(state, index) != 0) {
        // lua_tolstring on a key that is no string would change it in place and break the walk.
        std::string key;
        if (lua_type(state, -2) == LUA_TSTRING) {
            size_t length = 0;
            char const* bytes = lua_tolstring(state, -2, &length);
            key.assign(bytes, length);
        }
        bool known = false;
        bool good = readField(state, key, record, known);
        if (!good) {
            lua_pop(state, 2);
            if (known)
                error("Light field " + key + " has the wrong kind of value, see LuaAPI.md");
            else
                error("Lights have no field named " + key + ", see LuaAPI.md");
            return false;
        }
        lua_pop(state, 1);
    }
    if (glm::length(record.direction) < 0.0001f) {
        error("A light's direction can't be 0, 0, 0");
        return false;
    }
    return true;
}

} // namespace qvl::lua
