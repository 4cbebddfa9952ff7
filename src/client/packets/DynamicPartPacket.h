#pragma once

#include "client/packets/ShellServerPacket.h"

namespace qvl::client {

// Packet 45: a model part attached to a dynamic. Not applied yet: taken as finished and dropped.
class DynamicPartPacket : public ShellServerPacket {
public:
    using ShellServerPacket::ShellServerPacket;
};

} // namespace qvl::client
