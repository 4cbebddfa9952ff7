#pragma once

#include <string>

#include "server/ServerProgramData.h"

struct lua_State;

namespace qvl::network {
class JoinedClient;
}

namespace qvl::environment {

// The server's sky: the script globals setSkybox, getSkybox, registerSkybox and getSkyboxes on
// the running server's state (server::LUA_pd), and packet 31 that tells the players the current
// day and night skybox paths. A wrong call logs one line and changes nothing.

void registerSkyFunctions(lua_State* state);

// The registered skybox whose name equals `name` ignoring case, the first such; null when none.
server::ServerProgramData::NamedSkybox* findNamedSkybox(server::ServerProgramData& data, std::string const& name);
// Why the path cannot be a skybox, empty when it can: "simulated" (any case), an ".hdr" file, or
// a set of faces path_0.png to path_4.png (path_5.png, the bottom, is optional).
std::string checkSkyboxPath(std::string const& path);
// Packet 31 with the current pair.
std::string makeSkyboxPacket(server::ServerProgramData const& data);
// The pair to a player that finished loading, unless both paths are empty.
void sendSkybox(server::ServerProgramData const* data, network::JoinedClient const* client);

} // namespace qvl::environment
