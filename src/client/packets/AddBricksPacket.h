#pragma once

#include "client/packets/ShellServerPacket.h"

namespace qvl::client {

// Packet 17: new or changed bricks. Not applied yet: taken as finished and dropped.
class AddBricksPacket : public ShellServerPacket {
public:
    using ShellServerPacket::ShellServerPacket;
};

} // namespace qvl::client
