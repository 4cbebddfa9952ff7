#pragma once

#include <string>

namespace qvl::network {
class JoinedClient;
}

namespace qvl::server {

class ServerProgramData;

// The server's ground: the flat plane of its physics world, or the heightmap terrain of a
// folder in "Add-ons" chosen by hosting/terrain when the server starts.

// Loads "Add-ons/<name>/terrain.txt" as the server's terrain and puts it into the server's
// physics world. False, with an error line saying why, when the server keeps the flat ground
// (a name with a slash or backslash, a path outside the game folder, a terrain that does not
// load, a path over 255 bytes). Offers each of the terrain's files first; a file that cannot be
// offered is logged ("Terrain ... needs ...") and the terrain is used all the same.
bool loadServerTerrain(ServerProgramData* data, std::string const& name);

// Packet 54 (terrainPath; bytes in core/ProtocolIds.h), the terrain's path, to one player on
// channel 2; nothing on the flat ground.
void sendTerrain(ServerProgramData const* data, network::JoinedClient* client);

} // namespace qvl::server
