#pragma once

#include "client/packets/ShellServerPacket.h"

namespace qvl::client {

// Packet 46: a brick save's bytes. Not applied yet: taken as finished and dropped.
class BrickSaveDataPacket : public ShellServerPacket {
public:
    using ShellServerPacket::ShellServerPacket;
};

} // namespace qvl::client
