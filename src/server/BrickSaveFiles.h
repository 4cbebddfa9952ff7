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

// The largest brick save an admin may upload.
constexpr uint32_t maxBrickUploadBytes = 16u << 20;

// Request 29: [29][request id u32]. An admin gets every brick of the world as a binary save in
// packets 46 ([46][request id u32][total u32][offset u32][piece]), at most once in five seconds.
void brickSaveRequest(network::JoinedClient* client, network::Server const* server, ENetPacket const* packet,
                      void const* programData);
// Request 30: [30][upload id u32][total u32][offset u32][replace u8][blockland u8][x, y, z i32]
// [name length u8][name][piece]. Joins an admin's upload and loads it once complete.
void brickUpload(network::JoinedClient* client, network::Server const* server, ENetPacket const* packet,
                 void const* programData);

// Whether the loader of that kind would take the bytes as a save at all (an unknown version word
// or a Blockland palette that ends early are not), found with the same readers before anything
// in the world changes.
bool isReadableBrickSave(std::string_view bytes, bool blockland, bricks::BrickTypes const& types,
                         bricks::PrintTypes const* prints);

} // namespace qvl::server
