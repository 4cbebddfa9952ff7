#pragma once

#include "client/packets/ShellServerPacket.h"

namespace qvl::client {

// Packet 25: the buoyancy of a dynamic. Not applied yet: taken as finished and dropped.
class DynamicBuoyancyPacket : public ShellServerPacket {
public:
    using ShellServerPacket::ShellServerPacket;
};

} // namespace qvl::client
