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

// Request 17 (inventorySelect; bytes in core/ProtocolIds.h): the selected slot and whether its item
// is out.
void inventorySelect(network::JoinedClient* client, network::Server const* server, _ENetPacket const* packet,
                     ServerProgramData const* pd);
// Request 18 (dropItemRequest; bytes in core/ProtocolIds.h); fires "ClientDropItem" (the slot may
// be empty: scripts decide).
void dropItemRequest(network::JoinedClient* client, network::Server const* server, _ENetPacket const* packet,
                     ServerProgramData const* pd);
// Request 8 (clickDetails; bytes in core/ProtocolIds.h): a click's ray, button and flags. Vehicle
// actions need finite floats and a direction longer than 0.0001; the click event fires in every
// other case too.
void clickDetails(network::JoinedClient* client, network::Server const* server, _ENetPacket const* packet,
                  ServerProgramData const* pd);
// Request 34 (keyCommand; bytes in core/ProtocolIds.h); fires "ClientKey" with "reload" or
// "firemode".
void keyCommand(network::JoinedClient* client, network::Server const* server, _ENetPacket const* packet,
                ServerProgramData const* pd);

} // namespace qvl::server
