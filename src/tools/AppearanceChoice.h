#pragma once

#include "tools/PlayerAppearance.h"

struct _ENetPacket;

namespace qvl::network {
class JoinedClient;
class Server;
} // namespace qvl::network

namespace qvl::tools {

// Request 13 (writeAppearanceChoice) as a reliable ENet packet; null when ENet cannot make it.
_ENetPacket* makeAppearanceChoicePacket(PlayerAppearance const& appearance);

// Handler of request 13 (defined with the player's record it changes, in
// server/AppearanceChoice.cpp). Before the player's ClientData exists the request is kept while the
// master server is asked (JoinedClient::keepEarlyRequest, replayed at the join) and ignored
// otherwise. A malformed request is ignored silently. Otherwise the new appearance is stored,
// a changed face or shirt re-sends the player's own image for that place, and the appearance
// goes onto the player's appearance body while that body exists.
void appearanceChoice(network::JoinedClient* client, network::Server const* server, _ENetPacket const* packet,
                      void const* programData);

} // namespace qvl::tools
