#pragma once

#include "core/ProtocolIds.h"

struct _ENetPacket;

namespace qvl::network {
class JoinedClient;
class Server;
} // namespace qvl::network

namespace qvl::server {

class ServerProgramData;

// A request's handler on the server: the sending player's record, the server's endpoint, the
// whole received packet (type byte included) and the server-wide state.
using RequestHandler = void (*)(network::JoinedClient* client, network::Server const* server, _ENetPacket const* packet,
                                ServerProgramData const* pd);

// The server's handler of a request type; null for a type outside the request table. The
// dispatcher reaches it through the endpoint's table (installRequestHandlers); replays and
// tests that hand a request to its handler themselves find it here.
RequestHandler requestHandler(unsigned type);

// Fills the endpoint's request table with the server's handlers bound to `pd`, and hands it the
// clean-up of an ended connection (handleDisconnect, then the player's script table): the network
// layer dispatches, the server knows what each request does. `pd` outlives the endpoint's use of
// it; installing again replaces the bindings.
void installRequestHandlers(network::Server& endpoint, ServerProgramData const& pd);

} // namespace qvl::server
