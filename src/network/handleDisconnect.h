#pragma once

struct lua_State;

namespace qvl::server {
class ScriptEvents;
}

namespace qvl::network {

class JoinedClient;
class Server;

// Cleans up after one ended connection, while its record is still in the server's list: the
// scripts are told ("ClientLeave" with the player's table), the player's state is taken apart (vehicle seat, controlled bodies, items back into the world,
// lights and jets) and removed from the server-wide list, and everyone is told
// "<name> disconnected.". A connection that never joined only ends.
//
// Defined in server/handleDisconnect.cpp, as it acts on the server's state; Server::run reaches
// it as the handler the server gives it (Server::setDisconnectHandler).
//
// So far without transfer tickets, which come with the file server.
void handleDisconnect(JoinedClient* client, Server* server, void const* programData, lua_State* L,
                      server::ScriptEvents* events);

} // namespace qvl::network
