#pragma once

#include <cstdint>
#include <string_view>

#include <enet/enet.h>

namespace qvl::bricks {
class BrickTypes;
class PrintTypes;
} // namespace qvl::bricks
namespace qvl::network {
class JoinedClient;
class Server;
} // namespace qvl::network

namespace qvl::server {

class ServerProgramData;

// The largest brick save an admin may upload.
constexpr uint32_t maxBrickUploadBytes = 16u << 20;

// Request 29 (brickSaveRequest; bytes in core/ProtocolIds.h). An admin gets every brick of the
// world as a binary save in packets 46, at most once in five seconds.
void brickSaveRequest(network::JoinedClient* client, network::Server const* server, ENetPacket const* packet,
                      ServerProgramData const* pd);
// Request 30 (brickUpload; bytes in core/ProtocolIds.h). Joins an admin's upload and loads it once
// complete.
void brickUpload(network::JoinedClient* client, network::Server const* server, ENetPacket const* packet,
                 ServerProgramData const* pd);

// Why the bytes must not be loaded, or null when they may: the whole file is read with the
// loader's own reader before anything in the world changes, so that a file of an unknown kind,
// one that ends early or one that yields no brick never costs a world its bricks.
char const* brickSaveRefusal(std::string_view bytes, bool blockland, bricks::BrickTypes const& types,
                             bricks::PrintTypes const* prints);

} // namespace qvl::server
