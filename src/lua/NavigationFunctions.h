#pragma once

#include <string>

#include "server/PathRequests.h"

struct lua_State;

namespace qvl::lua {

// The scripts' bot navigation: findPath, requestPath, pathResult, cancelPath, canLockBricks,
// setBricksLocked and getBricksLocked, as globals of the server's state (see game/LuaAPI.md).
void registerNavigationFunctions(lua_State* state);

// [-0, +0, -] Reads the arguments of findPath or requestPath (`name`) into a request:
// (bot, target[, options]) or (bot, x, y, z[, options]). False after logging why.
bool readPathRequest(lua_State* state, std::string const& name, server::PathRequests::Request& request);

// [-0, +0, -] The options table at `options` into the request: "maxNodes", "maxDrop", "partial",
// "jump" and, with "jump" true, "jumpHeight" and "jumpDistance". Numbers are clamped in floating
// point before they become integers; a value that is not finite (or not a number) keeps the
// default. Reads the table raw: no metamethod of a script runs.
void readPathOptions(lua_State* state, int options, server::PathRequests::Request& request);

// A bot's width (studs) and height (plates) from its collision box's half extents, each held
// within 1 to 65535; one that is not finite leaves the agent's default.
void sizeAgent(double halfX, double halfY, double halfZ, server::BrickNavigation::Agent& agent);

} // namespace qvl::lua
