#pragma once

struct lua_State;

namespace qvl::lua {

// The script globals that offer content files to joining players, registered after the world
// functions: addServerFile(path) and addServerFolder(folder[, extensions]). They offer to the
// running server (lua/HostedServer.h); every refusal is logged with "Can't offer " and its reason,
// and a script only sees the result.
void registerFileOfferFunctions(lua_State* state);

// addServerFile(path): true when the file is offered, false (with a logged reason) otherwise.
int LUA_addServerFile(lua_State* state);
// addServerFolder(folder[, extensions]): offers every content file below the folder, only those
// with one of the extensions (in any case, with or without the dot) when some are given; the
// number of files offered. Symbolic links to folders below it are not followed.
int LUA_addServerFolder(lua_State* state);

} // namespace qvl::lua
