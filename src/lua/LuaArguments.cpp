/*
 * Converts values on the Lua stack to C++ types, and holds a few helpers for globals, error values
 * and weak tables. The number readers build on each other: readNumber accepts what Lua can
 * convert, readFiniteNumber drops infinities and NaN, and readFiniteFloat also drops what a float
 * can't hold. They report failure by returning false, leaving it to the caller or to `refuse` to
 * log and clear the stack.
 */
#include "lua/LuaArguments.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "core/Logger.h"
#include "lua/ScriptLimits.h"

namespace qvl::lua {

bool readNumber(lua_State* state, int index, double& value) {
    int isNumber = 0;
    // The flag is needed because a failed conversion returns 0, which is also a valid number.
    lua_Number number = lua_tonumberx(state, index, &isNumber);
    if (!isNumber)
        return false;
    value = number;
    return true;
}

bool readFiniteNumber(lua_State* state, int index, double& value) {
    // Read into a local first, so the caller's value stays untouched on failure. The string
    // "1e999" converts to infinity and is refused here.
    double number = 0;
    if (!readNumber(state, index, number) || !std::isfinite(number))
        return false;
    value = number;
    return true;
}

bool readFiniteFloat(lua_State* state, int index, float& value) {
    double number = 0;
    // Tested before the cast, as converting a double outside the float range is undefined: 1e39 is
    // refused.
    if (!readFiniteNumber(state, index, number) || std::fabs(number) > std::numeric_limits<float>::max())
        return false;
    value = static_cast<float>(number);
    return true;
}

bool readText(lua_State* state, int index, std::string& text) {
    if (!lua_isstring(state, index))
        return false;
    // lua_tolstring turns a number into its text in place; the caller's argument is a copy.
    char const* bytes = lua_tolstring(state, index, nullptr);
    text.assign(bytes, std::strlen(bytes));
    return true;
}

bool readInteger(lua_State* state, int index, long long& value) {
    int isInteger = 0;
    lua_Integer number = lua_tointegerx(state, index, &isInteger);
    if (!isInteger)
        return false;
    value = number;
    return true;
}

long long int32At(lua_State* state, int index) {
    // Going through uint32_t keeps the low 32 bits: 4294967295 becomes -1 and 4294967297 becomes
    // 1.
    return static_cast<int32_t>(static_cast<uint32_t>(lua_tointegerx(state, index, nullptr)));
}

bool readNumberArguments(lua_State* state, int first, int count, float* out, std::string const& usage) {
    for (int k = 1; k <= count; k++) {
        double number = 0;
        if (!readNumber(state, first + k - 1, number)) {
            error("Argument " + std::to_string(k) + " isn't a number: " + usage);
            return false;
        }
        // A magnitude beyond the largest float is not finite as a float either.
        if (!std::isfinite(number) || std::fabs(number) > std::numeric_limits<float>::max()) {
            error("Argument " + std::to_string(k) + " isn't a finite number: " + usage);
            return false;
        }
        // Numbers ahead of a bad one are already stored when the function fails, so `out` is only
        // usable after true.
        out[k - 1] = static_cast<float>(number);
    }
    return true;
}

int refuse(lua_State* state, std::string const& message) {
    error(message);
    lua_settop(state, 0);
    return 0;
}

bool getOnlyNumberArgument(lua_State* state, double& value) {
    bool fits = lua_gettop(state) == 1 && readFiniteNumber(state, 1, value);
    if (!fits)
        error("Expected 1 number argument");
    lua_settop(state, 0);
    return fits;
}

namespace {

int getGlobalByName(lua_State* state) {
    // May run a metamethod that raises, so it is only called from inside the protected call below.
    lua_getglobal(state, lua_tostring(state, 1));
    return 1;
}

} // namespace

bool protectedGetGlobal(lua_State* state, char const* name) {
    lua_pushcfunction(state, getGlobalByName);
    lua_pushstring(state, name);
    // A script's __index on the globals runs here, from the host as often as from a script.
    return limitedPcall(state, 1, 1, ScriptLimits::Kind::tick) == LUA_OK;
}

void registerGlobals(lua_State* state, luaL_Reg const* functions) {
    lua_pushglobaltable(state);
    luaL_setfuncs(state, functions, 0);
    lua_pop(state, 1);
}

float numberToFloat(double value) {
    // NaN compares false and falls through to the cast, which keeps it NaN; 1e39 becomes positive
    // infinity.
    if (std::fabs(value) > std::numeric_limits<float>::max())
        return value > 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
    return static_cast<float>(value);
}

std::string errorValueText(lua_State* state, int index) {
    int type = lua_type(state, index);
    if (type == LUA_TSTRING || type == LUA_TNUMBER) {
        size_t length = 0;
        // A number at `index` is turned into a string in place. Taking the length keeps zero bytes
        // inside the text, unlike readText.
        char const* text = lua_tolstring(state, index, &length);
        return std::string(text, length);
    }
    return std::string("(error object is a ") + luaL_typename(state, index) + " value)";
}

void pushWeakTable(lua_State* state, char const* mode) {
    lua_newtable(state);
    lua_createtable(state, 0, 1);
    lua_pushstring(state, mode);
    lua_setfield(state, -2, "__mode");
    // Pops the metatable, leaving only the new table on the stack.
    lua_setmetatable(state, -2);
}

} // namespace qvl::lua
