#pragma once

#include <string>

#include "server/PathRequests.h"

struct lua_State;

namespace qvl::environment {

// The scripts' bot navigation: findPath, requestPath, pathResult, cancelPath, canLockBricks,
// setBricksLocked and getBricksLocked, as globals of the server's state (see game/LuaAPI.md).
void registerNavigationFunctions(lua_State* state);

// [-0, +0, -] Reads the arguments of findPath or requestPath (`name`) into a request:
// (bot, target[, options]) or (bot, x, y, z[, options]). False after logging why.
bool readPathRequest(lua_State* state, std::string const& name, PathRequests::Request& request);

} // namespace qvl::environment
