#pragma once

struct lua_State;

namespace qvl::environment {
class SkySettings;
}

namespace qvl::lua {

// The sky globals of a server's scripts, on the running server's state (lua/HostedServer.h):
// setSkybox, getSkybox, registerSkybox and getSkyboxes (server/Skyboxes.h keeps the skyboxes and
// tells the players). A wrong call logs one line and changes nothing.
void registerSkyFunctions(lua_State* state);

// Hands the preset to the state's script globals, 24 calls in a fixed order ending with
// setSkybox, so that it passes the same checks as a script's own calls; a missing or failing
// global is logged and the rest still run. The server asks for it through ScriptEvents::applySky.
void applySkySettings(lua_State* state, environment::SkySettings const& sky);

} // namespace qvl::lua
