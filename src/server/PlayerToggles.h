#pragma once

struct _ENetPacket;

namespace qvl::network {
class JoinedClient;
class Server;
} // namespace qvl::network

// Switches of the player's own: the flashlight or a driven vehicle's headlight (request 12),
// the free camera (27), the next free seat (28) and the "grab" gesture (16). Each ignores a
// request that is too short or from a connection without a ClientData; none fires an event.
// Server thread only.
namespace qvl::server {

class ServerProgramData;

// Request 12 (flashlightRequest; bytes in core/ProtocolIds.h): the flashlight off, on (any mode but
// 0 and 2) or the driven vehicle's headlight switched (2). A colour that is not finite is ignored.
void flashlightRequest(network::JoinedClient* client, network::Server const* server, _ENetPacket const* packet,
                       ServerProgramData const* pd);
// Request 27 (freeCameraRequest; bytes in core/ProtocolIds.h): the free camera on or off, with
// where a seated player's vehicle goes when the free camera is left, kept inside the encodable
// world. A refused wish to switch on is answered with the abilities (packet 27).
void freeCameraRequest(network::JoinedClient* client, network::Server const* server, _ENetPacket const* packet,
                       ServerProgramData const* pd);
// Request 28 (seatCycleRequest; bytes in core/ProtocolIds.h): moves a seated player to the next
// free seat, or says why there is none.
void seatCycleRequest(network::JoinedClient* client, network::Server const* server, _ENetPacket const* packet,
                      ServerProgramData const* pd);
// Request 16 (playerGrab; bytes in core/ProtocolIds.h): plays the body model's "grab" animation
// once on the player's body, when it has one.
void playerGrab(network::JoinedClient* client, network::Server const* server, _ENetPacket const* packet,
                ServerProgramData const* pd);

} // namespace qvl::server
