#pragma once

#include <string>

struct _ENetPacket;

namespace qvl::network {

class JoinedClient;
class Server;

// The server's half of joining: request 1 (the join request) and its answer, packet 1.
//
// So far without the master server: no server lists itself yet, so every join that passes the
// version and password checks is accepted under the name exactly as sent, account 0.

// The handler of request 1: [1][version 66][name][password][account flag, account fields].
// Too short for the version or the name: ignored. Version not 66: refusal 2. Wrong password:
// refusal 4 with "Client <address> gave the wrong password, kicking.". Refusals are followed by
// a kick with 1002. A connection that already joined (a name or a ClientData) or is waiting for
// the master server ignores a further request 1.
void applyConnectionRequest(JoinedClient* client, Server const* server, _ENetPacket const* packet,
                            void const* programData);

// Completes a join that passed the checks: settles a clash of accounts (the older connection is
// kicked with 1004) and of names (this one is refused with 3), sends the acceptance
// [1][1][net type count, 4 bytes][name], logs and announces the player, makes its ClientData,
// replays its early appearance and paint choices, and sends the content offer.
void acceptClient(JoinedClient* client, Server const* server, void const* programData, std::string const& name,
                  int accountId);

// The join data, once per connection (`joinDataSent`): the type tables and the players' own
// images, then one packet 2 per registered object type on channel 0. From then on the player
// receives broadcasts.
void sendJoinData(void const* programData, JoinedClient* client);

} // namespace qvl::network
