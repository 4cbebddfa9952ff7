#pragma once

#include <string>

#include "server/ServerProgramData.h"

namespace qvl::network {
class JoinedClient;
}

namespace qvl::server {

// The server's sky: the skyboxes its scripts registered by name, the checks a skybox path
// passes, and packet 31 that tells the players the current day and night skybox paths.

// Whether the path names the simulated sky ("simulated", any case).
bool isSimulatedSky(std::string const& path);
// A value of setSkybox made a path: a registered name gives its entry's path; otherwise the last
// entry whose path equals it ignoring case. The entry it came from, or null.
server::ServerProgramData::NamedSkybox* resolveSkybox(server::ServerProgramData& data, std::string& value);
// Offers a registered skybox's files to the players the first time it is used.
void offerSkyboxOnce(server::ServerProgramData& data, server::ServerProgramData::NamedSkybox* entry);
// The registered skybox whose name equals `name` ignoring case, the first such; null when none.
server::ServerProgramData::NamedSkybox* findNamedSkybox(server::ServerProgramData& data, std::string const& name);
// Why the path cannot be a skybox, empty when it can: "simulated" (any case), an ".hdr" file, or
// a set of faces path_0.png to path_4.png (path_5.png, the bottom, is optional).
std::string checkSkyboxPath(std::string const& path);
// Packet 31 with the current pair.
std::string makeSkyboxPacket(server::ServerProgramData const& data);
// The pair to a player that finished loading, unless both paths are empty.
void sendSkybox(server::ServerProgramData const* data, network::JoinedClient const* client);

} // namespace qvl::server
