#pragma once

#include "client/packets/ShellServerPacket.h"

namespace qvl::client {

// Packet 57: the scale of a dynamic. Not applied yet: taken as finished and dropped.
class DynamicScalePacket : public ShellServerPacket {
public:
    using ShellServerPacket::ShellServerPacket;
};

} // namespace qvl::client
