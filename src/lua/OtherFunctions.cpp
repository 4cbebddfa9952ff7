/*
 * Gives scripts their logging calls and a way to stop the server. The logging calls share one
 * path: the arguments are rendered one after another into a single text, the text is escaped, and
 * the result goes to the log function that the call stands for. Tables that stand for game objects
 * are shown by kind and id instead of content. Shutting down only clears a flag, so the script
 * that asked for it carries on after the call.
 */
#include "lua/OtherFunctions.h"

#include <cstring>

#include <lua.hpp>

#include "core/ExecutableArguments.h"
#include "core/Logger.h"
#include "core/StringFunctions.h"
#include "lua/HostedServer.h"
#include "lua/LuaArguments.h"
#include "lua/LuaObjectCache.h"
#include "server/LoopServer.h"

namespace qvl::lua {

namespace {

// "[Dynamic 5]" and the like, from the raw fields only: the object itself is not consulted,
// so the table of a deleted object still names its kind and id.
std::string renderTable(lua_State* state, int index) {
    long long type = 0;
    bool hasType = rawIntegerField(state, index, "type", type);
    // Pushing the key shifts relative positions, so `index` has to be absolute, as the 1 to count
    // of makeStringFromArgs is. An id that is missing or not a number reads as 0.
    auto readId = [&] {
        lua_pushliteral(state, "id");
        lua_rawget(state, index);
        long long value = lua_tointegerx(state, -1, nullptr);
        lua_pop(state, 1);
        return std::to_string(value);
    };
    // Tested before "ptr" is looked at, so a brick's table is named even when it has no userdata
    // there.
    if (hasType && type == 4)
        return "[Brick " + readId() + "]";
    lua_pushliteral(state, "ptr");
    lua_rawget(state, index);
    bool hasPointer = lua_isuserdata(state, -1);
    lua_pop(state, 1);
    if (!hasPointer)
        return "[table]";
    if (!hasType)
        return "[Unknown Userdata]";
    char const* name = nullptr;
    // Only the low byte picks the kind: a type of 257 is 0x101 and renders as a Dynamic.
    switch (static_cast<unsigned char>(type & 0xff)) {
    case 1:
        name = "[Dynamic ";
        break;
    case 2:
        name = "[Static ";
        break;
    case 3:
        name = "[Client ";
        break;
    case 5:
        name = "[Light ";
        break;
    case 6:
        name = "[Emitter ";
        break;
    case 8:
        name = "[Rope ";
        break;
    default:
        return "[Unknown Simobject]";
    }
    return name + readId() + "]";
}

std::string renderValue(lua_State* state, int index) {
    switch (lua_type(state, index)) {
    case LUA_TSTRING:
    case LUA_TNUMBER: {
        // A number is turned into a string in its stack slot, which is harmless as the arguments
        // are dropped afterwards. The text ends at its first zero byte.
        char const* text = lua_tolstring(state, index, nullptr);
        return std::string(text, std::strlen(text));
    }
    case LUA_TBOOLEAN:
        return lua_toboolean(state, index) ? "true" : "false";
    case LUA_TNIL:
        return "[nil]";
    case LUA_TTABLE:
        return renderTable(state, index);
    case LUA_TFUNCTION:
        return "[function]";
    default:
        return "[unknown]";
    }
}

int logArguments(lua_State* state, char const* scopeName, std::function<void(std::string const&)> const& log) {
    LogScope scope(scopeName);
    // Scripts log what players typed and are called; no argument may start a line of its own.
    std::string text = makeStringFromArgs(state);
    log(escapeForLog(text, text.size()));
    return 0;
}

} // namespace

std::string makeStringFromArgs(lua_State* state) {
    int count = lua_gettop(state);
    std::string text;
    if (count == 0)
        text = "[Empty line]";
    // Nothing is put between the values: info("a", 1, true) logs "a1true".
    for (int index = 1; index <= count; index++)
        text += renderValue(state, index);
    lua_settop(state, 0);
    return text;
}

int LUA_info(lua_State* state) { return logArguments(state, "LUA_info", info); }
int LUA_error(lua_State* state) { return logArguments(state, "LUA_error", error); }
int LUA_debug(lua_State* state) { return logArguments(state, "LUA_debug", debug); }

int LUA_shutdown(lua_State* state) {
    lua_settop(state, 0);
    if (!serverArguments(state)) {
        error("shutdown() ignored: no server is running this script");
        return 0;
    }
    info("shutdown() called");
    serverArguments(state)->running = false;
    return 0;
}

void registerOtherFunctions(lua_State* state) {
    static luaL_Reg const functions[] = {
        {"info", LUA_info}, {"error", LUA_error}, {"debug", LUA_debug}, {"shutdown", LUA_shutdown}, {nullptr, nullptr},
    };
    registerGlobals(state, functions);
}

} // namespace qvl::lua
