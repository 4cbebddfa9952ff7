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

// Request 22: [22][vehicle id u32]. Sends that player the vehicle's file as packets 37
// ([37][vehicle id u32][total u32][offset u32][piece]), at most once a second.
void vehicleSaveRequest(network::JoinedClient* client, network::Server const* server, ENetPacket const* packet,
                        ServerProgramData const* pd);
// Request 23: [23][upload id u32][flags u8][total u32][offset u32][x i32][y i32][z i32][piece].
// Joins one upload per player and, once complete, places it where the player can see it.
void vehicleUpload(network::JoinedClient* client, network::Server const* server, ENetPacket const* packet,
                   ServerProgramData const* pd);

} // namespace qvl::server
