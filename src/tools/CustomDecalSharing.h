#pragma once

namespace qvl::network {
class JoinedClient;
class Server;
} // namespace qvl::network
namespace qvl::server {
class ServerProgramData;
}

namespace qvl::tools {

// Whether players' own face and shirt images are allowed on this server (packet 53, subtype 0).
//
// So far without the images themselves: their upload, the image packets and the decals on
// players' bodies come with the appearance tools.

// Packet 53 subtype 0 with the stored flag, to one player on channel 0.
void sendCustomDecalsAllowed(server::ServerProgramData const* data, network::JoinedClient* client);

// Nothing when the flag is unchanged. Otherwise stores it, sends subtype 0 with it to every
// connected player on channel 2, forgets every player's own images when switching off, and logs
// "Custom faces and shirts are now allowed" (or "not allowed").
void setCustomDecalsAllowed(network::Server const* server, server::ServerProgramData* data, bool allowed);

} // namespace qvl::tools
