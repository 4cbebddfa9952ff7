#pragma once

#include "client/packets/ShellServerPacket.h"

namespace qvl::client {

// Packet 38: bricks broken off a vehicle. Not applied yet: taken as finished and dropped.
class VehicleBricksBrokenPacket : public ShellServerPacket {
public:
    using ShellServerPacket::ShellServerPacket;
};

} // namespace qvl::client
