#pragma once

struct _ENetPacket;

namespace qvl::network {
class JoinedClient;
class Server;
} // namespace qvl::network

// Planting and undoing bricks, and the paint the player builds with. Refusals are answered with
// a red centre print of 2000 ms; the bricks themselves reach the players through the brick
// store's broadcast later in the tick.

namespace qvl::server {

class ServerProgramData;

extern char const* const buildingLockedMessage;
extern char const* const underGroundMessage;
extern char const* const cannotPlantMessage;

// Request 9 (plantBrick; bytes in core/ProtocolIds.h). Plants the brick for the player (owner its
// net id, no print, the store's next id) unless building is locked, it lies below the terrain or
// the store's planting rules refuse it; a planted brick joins the player's undo list and fires
// "ClientPlantBrick". Ignored when shorter than 24 bytes; the dispatcher drops it from a connection
// not yet accepted (its join stage, clientData).
void plantBrick(network::JoinedClient* client, network::Server const* server, _ENetPacket const* packet,
                ServerProgramData const* pd);
// Request 10 (undoBrick; bytes in core/ProtocolIds.h). Removes (with the breaking effect) the
// player's most recent planted brick that still exists, dropping ids of bricks already gone;
// nothing with an empty undo list.
void undoBrick(network::JoinedClient* client, network::Server const* server, _ENetPacket const* packet,
               ServerProgramData const* pd);

// Request 19 (paintChoice; bytes in core/ProtocolIds.h). Stores the player's paint colour and
// material (one above 10 as 0). Before the player exists, a request that comes while the master
// server is asked is kept for the join to replay; otherwise ignored. Shorter than 6 bytes: ignored.
void paintChoice(network::JoinedClient* client, network::Server const* server, _ENetPacket const* packet,
                 ServerProgramData const* pd);
// Request 25 (paintCanRequest; bytes in core/ProtocolIds.h). A change of the paint can flag fires
// "ClientPaintCan" with the player and the new state; a repeat fires nothing.
void paintCanRequest(network::JoinedClient* client, network::Server const* server, _ENetPacket const* packet,
                     ServerProgramData const* pd);

} // namespace qvl::server
