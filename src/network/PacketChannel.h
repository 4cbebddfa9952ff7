#pragma once

namespace qvl::network {

// The six ENet channels of the game protocol. 0, 1 and 2 are reliable, 3 and 5 unreliable,
// 4 unsequenced.
enum class PacketChannel : unsigned char {
    handshake = 0, // handshake, type tables and content offers
    bricks = 1,    // bricks and decals
    events = 2,    // game events, object creation and deletion
    updates = 3,   // object updates
    controls = 4,  // the client's controlled objects
    voice = 5,
};
constexpr unsigned packetChannelCount = 6;

} // namespace qvl::network
