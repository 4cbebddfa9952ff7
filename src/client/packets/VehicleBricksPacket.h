#pragma once

#include "client/packets/ShellServerPacket.h"

namespace qvl::client {

// Packet 34: the bricks of a vehicle. Not applied yet: taken as finished and dropped.
class VehicleBricksPacket : public ShellServerPacket {
public:
    using ShellServerPacket::ShellServerPacket;
};

} // namespace qvl::client
