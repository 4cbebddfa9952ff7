#pragma once

namespace qvl::network {
class JoinedClient;
class Server;
} // namespace qvl::network
namespace qvl::server {
class ClientData;
class ServerProgramData;
} // namespace qvl::server

namespace qvl::tools {

enum class CustomDecalSlot : unsigned char { face = 0, shirt = 1 };

// The server's half of the players' own images, defined with the server's state it acts on, in
// server/CustomDecalSharing.cpp.

// Whether players' own face and shirt images are allowed on this server (packet 53, subtype 0).
//
// So far without the images themselves: their upload, the image packets and the decals on
// players' bodies come with the appearance tools.

// Packet 53 subtype 0 with the stored flag, to one player on channel 0.
void sendCustomDecalsAllowed(server::ServerProgramData const* data, network::JoinedClient* client);
// The join data's part: the allowed flag and every player's own images, to one player on
// channel 0. So far the flag alone (subtype 0).
void sendCustomDecals(server::ServerProgramData const* data, network::JoinedClient* client);
// A leaving player's own face and shirt images are withdrawn from the server.
void forgetCustomDecals(network::Server const* server, server::ClientData& player);

// Re-sends the player's own image in that place to every player with its new fallback name (the
// appearance's face or shirt). Nothing when the player has no image there; as images cannot be
// uploaded yet, that is always so for now.
void sendCustomDecalToEveryone(network::Server const* server, server::ClientData const& player, CustomDecalSlot slot);

// Nothing when the flag is unchanged. Otherwise stores it, sends subtype 0 with it to every
// connected player on channel 2, forgets every player's own images when switching off, and logs
// "Custom faces and shirts are now allowed" (or "not allowed").
void setCustomDecalsAllowed(network::Server const* server, server::ServerProgramData* data, bool allowed);

} // namespace qvl::tools
