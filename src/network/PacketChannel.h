#pragma once

#include <cstdint>

namespace qvl::network {

// The six ENet channels of every host, each with a fixed delivery mode: 0, 1 and 2 reliable and
// in order, 3 unreliable sequenced, 4 unreliable unsequenced, 5 unreliable sequenced.
enum class PacketChannel : unsigned char {
    handshake = 0, // the join handshake, type tables, content offers, tickets and file pieces
    bricks = 1,    // bricks and world decals
    events = 2,    // game events, object creation and removal, most client requests
    updates = 3,   // object updates
    controls = 4,  // one-shot sounds; the client's controlled objects, inputs and grabs
    voice = 5,
};
constexpr unsigned packetChannelCount = 6;

// The ENet packet flags of a channel number: reliable for 0 to 2, unsequenced for 4, none for
// 3, 5 and any number above 5. Every sender that makes a packet from bytes looks them up here.
uint32_t packetFlagsFor(unsigned channel);
inline uint32_t packetFlagsFor(PacketChannel channel) { return packetFlagsFor(static_cast<unsigned>(channel)); }

// The 32-bit code that travels with an ENet disconnect.
enum class KickReason : uint32_t {
    ordinary = 1000, // a record destroyed while still connected; a disconnect that carried 0
    serverShutDown = 1001,
    joinRefused = 1002,
    kickedByScript = 1003,
    sameAccountJoined = 1004,
    serverFull = 1005, // no room for a new connection: every player slot, or its address's, is taken
};

} // namespace qvl::network
