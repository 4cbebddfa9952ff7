#pragma once

#include "client/packets/ShellServerPacket.h"

namespace qvl::client {

// Packet 21: a sound loop started or stopped. Not applied yet: taken as finished and dropped.
class SoundLoopPacket : public ShellServerPacket {
public:
    using ShellServerPacket::ShellServerPacket;
};

} // namespace qvl::client
