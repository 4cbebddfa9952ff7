#pragma once

#include <string>

struct lua_State;

namespace qvl::lua {

// Registers info, error, debug and shutdown. Runs right after the standard libraries are opened
// (lua/ServerScripting.cpp), so `error` and `debug` replace the library's: in this server a
// script's error(...) logs a line and returns.
void registerOtherFunctions(lua_State* state);

// [-n, +0, -] Renders every argument of the calling function into one text ("[Empty line]"
// when there are none) and removes them. Object tables render by their raw "type", "id" and
// "ptr" fields as "[Dynamic 5]", "[Client 0]", "[Brick 12]" and the like.
std::string makeStringFromArgs(lua_State* state);

// info(...), error(...), debug(...): log their arguments as one line; no results.
int LUA_info(lua_State* state);
int LUA_error(lua_State* state);
int LUA_debug(lua_State* state);
// shutdown(): clears the running flag of the running server's program state; no results.
int LUA_shutdown(lua_State* state);

} // namespace qvl::lua
