#pragma once

#include "client/packets/ShellServerPacket.h"

namespace qvl::client {

// Packet 37: a saved vehicle's bytes. Not applied yet: taken as finished and dropped.
class VehicleSaveDataPacket : public ShellServerPacket {
public:
    using ShellServerPacket::ShellServerPacket;
};

} // namespace qvl::client
