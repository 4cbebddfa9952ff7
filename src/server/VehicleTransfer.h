#pragma once

#include <cstdint>

#include <enet/enet.h>

namespace qvl::network {
class JoinedClient;
class Server;
} // namespace qvl::network

namespace qvl::server {

class ServerProgramData;

// The largest vehicle file a player may upload.
constexpr uint32_t maxVehicleUploadBytes = 8u << 20;

// Request 22 (vehicleSaveRequest; bytes in core/ProtocolIds.h). Sends that player the vehicle's
// file as packets 37, at most once a second.
void vehicleSaveRequest(network::JoinedClient* client, network::Server const* server, ENetPacket const* packet,
                        ServerProgramData const* pd);
// Request 23 (vehicleUpload; bytes in core/ProtocolIds.h). Joins one upload per player and, once
// complete, places it where the player can see it.
void vehicleUpload(network::JoinedClient* client, network::Server const* server, ENetPacket const* packet,
                   ServerProgramData const* pd);

} // namespace qvl::server
