#pragma once

namespace qvl::network {
class JoinedClient;
class Server;
} // namespace qvl::network

namespace qvl::server {

class ServerProgramData;

// Cleans up after one ended connection, while its record is still in the server's list: its file
// tickets and transfers go, the scripts are told ("ClientLeave" with the player's table) when the
// state has a script host, the player's state is taken apart (vehicle seat, controlled bodies,
// items back into the world, lights and jets) and removed from the server-wide list, and everyone
// is told "<name> disconnected.". A connection that never joined only ends.
//
// The network layer reaches it through the disconnect handler the server gives its endpoint
// (installRequestHandlers, server/RequestHandlers.h).
void handleDisconnect(network::JoinedClient* client, network::Server* server, ServerProgramData const* pd);

} // namespace qvl::server
