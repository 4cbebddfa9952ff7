#pragma once

struct _ENetPacket;

namespace qvl::network {
class JoinedClient;
class Server;
} // namespace qvl::network

// What a player does with its hands and keys: inventory selection (request 17), dropping a
// slot's item (18), mouse clicks with the ray under the cursor (8) and the two key commands
// (34). Mostly handed to the scripts as events ("ClientDropItem", "ClientClick",
// "ClientClickRelease", "ClientKey"); a click may also enter or leave a vehicle, sound its horn
// or set an empty one upright. Every handler ignores a request that is too short, out of range
// or from a connection without a ClientData, without an answer. Server thread only.
namespace qvl::server {

class ServerProgramData;

// Request 17: [flags: bit 0 the selected slot's item is out][slot 0..4].
void inventorySelect(network::JoinedClient* client, network::Server const* server, _ENetPacket const* packet,
                     ServerProgramData const* pd);
// Request 18: [slot 0..4]; fires "ClientDropItem" (the slot may be empty: scripts decide).
void dropItemRequest(network::JoinedClient* client, network::Server const* server, _ENetPacket const* packet,
                     ServerProgramData const* pd);
// Request 8: ray start and direction (six float32), button, optional flags (bit 0 release,
// bit 1 use a vehicle, bit 2 vehicle action). Vehicle actions need finite floats and a
// direction longer than 0.0001; the click event fires in every other case too.
void clickDetails(network::JoinedClient* client, network::Server const* server, _ENetPacket const* packet,
                  ServerProgramData const* pd);
// Request 34: [1 reload | 2 fire mode]; fires "ClientKey" with "reload" or "firemode".
void keyCommand(network::JoinedClient* client, network::Server const* server, _ENetPacket const* packet,
                ServerProgramData const* pd);

} // namespace qvl::server
