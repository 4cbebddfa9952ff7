#pragma once

struct lua_State;

namespace qvl::lua {

// The sky globals of a server's scripts, on the running server's state (lua/HostedServer.h):
// setSkybox, getSkybox, registerSkybox and getSkyboxes (server/Skyboxes.h keeps the skyboxes and
// tells the players). A wrong call logs one line and changes nothing.
void registerSkyFunctions(lua_State* state);

} // namespace qvl::lua
