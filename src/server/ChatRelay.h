#pragma once

#include <string>

#include "server/ServerProgramData.h"

struct _ENetPacket;

namespace qvl::network {
class JoinedClient;
class Server;
} // namespace qvl::network

// The chat relay: every typed line goes to the scripts ("ClientChat") and then, as the last
// listener left it, to every player.

namespace qvl::server {

// Lower-cases the command word of a line that starts with "/": the bytes between the slash and
// the first blank (ASCII letters only). Anything else is returned as typed.
std::string normaliseChatCommand(std::string text);

// Told (as a chat line to him alone) to a player whose chat lines come faster than anyone
// types (ClientData::chatAllowance): such lines are dropped before they are logged or reach the
// scripts, and the log counts them at most once a second.
inline constexpr char const* chatTooFastNotice =
    "You are sending chat faster than anyone types: your lines are dropped. Wait a moment.";

// Request 3: [3][n][n text bytes]. Relays "<name>: <text>" as packet 6 to every player whose
// join data was sent, after the "ClientChat" listeners: a string or number they return as the
// second value replaces the line (an empty one suppresses it), anything else is logged and the
// line relayed as built; when a listener raised an error, nothing is relayed. Ignored from a
// connection not yet accepted and when short; dropped past the player's chat allowance (above).
void chatMessageSent(network::JoinedClient* client, network::Server const* server, _ENetPacket const* packet,
                     ServerProgramData const* pd);

// Packet 43: [43][name length][name][text length][text], reliable. Null when ENet cannot make it.
_ENetPacket* makeChatSuggestionPacket(ServerProgramData::ChatSuggestion const& suggestion);
// Every registered suggestion to one player, in order, on channel 0.
void sendChatSuggestions(ServerProgramData const* data, network::JoinedClient* client);

} // namespace qvl::server
