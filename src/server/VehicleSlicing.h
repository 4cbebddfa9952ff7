#pragma once

struct _ENetPacket;

namespace qvl::network {
class JoinedClient;
class Server;
} // namespace qvl::network

namespace qvl::server {

class ServerProgramData;

// Request 20 (sliceRequest; bytes in core/ProtocolIds.h), the second corner one past the box. Cuts
// the planted bricks in the box into a vehicle, at most once a second per player; the player is
// told the outcome. A request that is short, from a connection without a ClientData or whose
// corners do not increase is ignored. Server thread only.
void sliceRequest(network::JoinedClient* client, network::Server const* server, _ENetPacket const* packet,
                  ServerProgramData const* pd);

} // namespace qvl::server
