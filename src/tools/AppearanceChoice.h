#pragma once

struct _ENetPacket;

namespace qvl::network {
class JoinedClient;
class Server;
} // namespace qvl::network

namespace qvl::tools {

// Request 13, the player's appearance. Before the player's ClientData exists it is kept while
// the master server is asked (JoinedClient::keepEarlyRequest) and replayed at the join, and
// ignored otherwise.
//
// Least form: an accepted player's appearance is not applied yet; it comes with the appearance
// tools.
void appearanceChoice(network::JoinedClient* client, network::Server const* server, _ENetPacket const* packet,
                      void const* programData);

} // namespace qvl::tools
