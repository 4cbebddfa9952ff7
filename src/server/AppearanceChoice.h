#pragma once

#include <cstdint>

struct _ENetPacket;

namespace qvl::network {
class JoinedClient;
class Server;
} // namespace qvl::network

namespace qvl::server {

class ServerProgramData;

// Handler of request 13 (tools::writeAppearanceChoice). Before the player's ClientData exists the
// request is kept while the master server is asked (JoinedClient::keepEarlyRequest, replayed at
// the join) and ignored otherwise. A malformed request is ignored silently. Otherwise the new
// appearance is stored, a changed face or shirt re-sends the player's own image for that place,
// and the appearance goes onto the player's appearance body while that body exists. As a changed
// face or shirt name re-sends an image of up to 66,560 bytes to everyone, a player's requests are
// applied at most once a second: one that comes sooner is held (a newer one replaces it) for
// applyHeldAppearances, so the last one sent always wins.
void appearanceChoice(network::JoinedClient* client, network::Server const* server, _ENetPacket const* packet,
                      ServerProgramData const* pd);
// Once a tick: applies each player's held appearance whose second has passed.
void applyHeldAppearances(network::Server const* server, ServerProgramData const& data);

// The shortest time between two appearance requests applied for one player.
constexpr unsigned appearanceRequestGapMs = 1000;

} // namespace qvl::server
