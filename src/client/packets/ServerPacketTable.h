#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "client/packets/HeldServerPacket.h"

struct _ENetPacket;

namespace qvl::client {

// One server packet type (server to client) and the class that the client makes of it.
struct ServerPacketRow {
    uint8_t type;
    char const* className;
    std::unique_ptr<HeldServerPacket> (*make)(unsigned holdTimeMs, _ENetPacket* packet);
};

// The 57 server packet types in order, 1 to 57. Types 14 and 55 make the same class.
std::span<ServerPacketRow const> serverPacketTable();

// The held packet of the received packet's type, owning the packet; null (the packet untouched)
// for an empty packet or a type outside 1 to 57. Defined with the packet classes on the client.
std::unique_ptr<HeldServerPacket> makeHeldServerPacket(unsigned holdTimeMs, _ENetPacket* packet);

} // namespace qvl::client
