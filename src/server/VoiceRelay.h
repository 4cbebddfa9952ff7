#pragma once

struct _ENetPacket;

namespace qvl::network {
class JoinedClient;
class Server;
} // namespace qvl::network

// Proximity voice: each voice frame a player sends goes on to every other player within the
// voice range, tagged with where the speaker is, and the scripts hear when a player starts and
// stops talking. Frames are passed on as they came; the server never decodes them.

namespace qvl::server {

class ServerProgramData;

// Request 11 (voiceFrame; bytes in core/ProtocolIds.h). Relays packet 23 on channel 5 to every
// other player within the voice range (a distance equal to the range is inside), each listener told
// the speaker's name first (packet 24 kind 1, once per speaker). A frame without the end flag from
// a player who is not talking fires "ClientStartTalking", one with it from a talking player
// "ClientStopTalking"; a listener that mutes the speaker there stops the frame. Requests of another
// length, from a player without state or from a muted player are dropped; a speaker with neither
// body nor controller, or with a position that is not finite, is not relayed.
void voiceFrame(network::JoinedClient* client, network::Server const* server, _ENetPacket const* packet,
                ServerProgramData const* pd);

// Once a tick: a talking player whose last frame is more than 499 ms old (on the server's
// clock) stops talking, and "ClientStopTalking" fires for it.
void endQuietTalkers(ServerProgramData const& pd);

} // namespace qvl::server
