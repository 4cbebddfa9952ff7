#pragma once

struct _ENetPacket;

namespace qvl::network {
class JoinedClient;
class Server;
} // namespace qvl::network

// Planting and undoing bricks. Refusals are answered with a red centre print of 2000 ms; the
// bricks themselves reach the players through the brick store's broadcast later in the tick.

namespace qvl::server {

extern char const* const buildingLockedMessage;
extern char const* const underGroundMessage;
extern char const* const cannotPlantMessage;

// Request 9: [9][23-byte brick record]. Plants the brick for the player (owner its net id, no
// print, the store's next id) unless building is locked, it lies below the terrain or the
// store's planting rules refuse it; a planted brick joins the player's undo list and fires
// "ClientPlantBrick". Ignored when shorter than 24 bytes or from a connection not yet accepted.
void plantBrick(network::JoinedClient* client, network::Server const* server, _ENetPacket const* packet,
                void const* programData);
// Request 10: [10]. Removes (with the breaking effect) the player's most recent planted brick
// that still exists, dropping ids of bricks already gone; nothing with an empty undo list.
void undoBrick(network::JoinedClient* client, network::Server const* server, _ENetPacket const* packet,
               void const* programData);

} // namespace qvl::server
