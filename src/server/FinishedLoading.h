#pragma once

#include <cstddef>

struct _ENetPacket;

namespace qvl::network {
class JoinedClient;
class Server;
} // namespace qvl::network

namespace qvl::server {

class ServerProgramData;

// Request 2 (clientFinishedLoading; bytes in core/ProtocolIds.h): the player has built its world.
// Hands the player to the scripts ("ClientJoin"), logs "<name> finished loading phase 1", makes the
// hosting client's own connection an administrator (packet 7 with 255 and the free camera) on a
// server inside the client, tells a host of the saves this server may not write
// (tellHostAboutSaves), then sends the whole world: terrain, every object of every kind in creation
// packets (3), every brick, and the player's abilities; the next tick broadcasts the world state
// and player list. The bricks go out over the next ticks (BrickStream, topped up by
// LoopServer::streamBricks); what follows them in the world (sendWorldAfterBricks) is sent when the
// stream ends.
//
// It acts once per connection and only after the join data was sent: an early or repeated
// request 2 sends nothing and fires nothing. An object whose creation record alone is over 1380
// bytes is skipped with an error line naming its kind and id; the objects behind it are sent.
void clientFinishedLoading(network::JoinedClient* client, network::Server const* server, _ENetPacket const* packet,
                           ServerProgramData const* pd);

// The part of the world that a joining player gets after every brick: the world decals and the
// player's abilities.
void sendWorldAfterBricks(ServerProgramData const* pd, network::JoinedClient* client);

// The saves this server may not write (SaveKeeper::notices, from `firstNotice` on), as chat
// lines to a player who hosts the game (the hosting client's own connection, or an
// administrator): the one who can stop the other server. Nothing for anyone else.
void tellHostAboutSaves(network::JoinedClient* client, ServerProgramData const& data, size_t firstNotice = 0);

} // namespace qvl::server
