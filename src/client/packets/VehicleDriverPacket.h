#pragma once

#include "client/packets/ShellServerPacket.h"

namespace qvl::client {

// Packet 35: the driver of a vehicle. Not applied yet: taken as finished and dropped.
class VehicleDriverPacket : public ShellServerPacket {
public:
    using ShellServerPacket::ShellServerPacket;
};

} // namespace qvl::client
