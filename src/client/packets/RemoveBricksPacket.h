#pragma once

#include "client/packets/ShellServerPacket.h"

namespace qvl::client {

// Packet 18: removed bricks. Not applied yet: taken as finished and dropped.
class RemoveBricksPacket : public ShellServerPacket {
public:
    using ShellServerPacket::ShellServerPacket;
};

} // namespace qvl::client
