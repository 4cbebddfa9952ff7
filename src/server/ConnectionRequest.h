#pragma once

#include <string>

struct _ENetPacket;

namespace qvl::network {
class JoinedClient;
class Server;
} // namespace qvl::network

namespace qvl::server {

class ServerProgramData;

// The server's half of joining: request 1 (the join request) and its answer, packet 1. The
// network layer reaches the handler only through its server's request table, which the server
// fills (server/RequestHandlers.h).
//
// A listed server (master-server client, hosting key and identity) asks the master server to
// vouch for a player who presents an account proof, takes other players as "Guest_" and their
// name (or refuses them with 6 when guests are not allowed); any other server accepts every join
// that passes the version and password checks under the name exactly as sent, account 0.

// The handler of request 1 (applyConnectionRequest; bytes in core/ProtocolIds.h). Too short for the
// version or the name: ignored. Version not 66: refusal 2. Wrong password: refusal 4 with "Client
// <address> gave the wrong password, kicking.". Refusals are followed by a kick with 1002. A
// connection that already joined (a name or a ClientData) or is waiting for the master server
// ignores a further request 1.
void applyConnectionRequest(network::JoinedClient* client, network::Server const* server, _ENetPacket const* packet,
                            ServerProgramData const* pd);

// Refuses a join that the master server would not vouch for, or did not answer about in time:
// packet 1 with refusal 5, then a kick with 1002. Clears `awaitingMaster`.
void refuseUnvouchedJoin(network::JoinedClient* client);

// Completes a join that passed the checks: settles a clash of accounts (the older connection is
// kicked with 1004) and of names (this one is refused with 3), sends the acceptance (packet 1
// with 1, the net type count and the name), logs and announces the player, makes its ClientData,
// replays its early appearance and paint choices, and sends the content offer.
void acceptClient(network::JoinedClient* client, network::Server const* server, ServerProgramData const* pd,
                  std::string const& name, int accountId);

// The join data, once per connection (`joinDataSent`): the type tables and the players' own
// images, then one packet 2 per registered object type on channel 0. From then on the player
// receives broadcasts.
void sendJoinData(ServerProgramData const* pd, network::JoinedClient* client);

} // namespace qvl::server
