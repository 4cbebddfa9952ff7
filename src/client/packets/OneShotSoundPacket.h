#pragma once

#include "client/packets/ShellServerPacket.h"

namespace qvl::client {

// Packet 20: a sound played once. Not applied yet: taken as finished and dropped.
class OneShotSoundPacket : public ShellServerPacket {
public:
    using ShellServerPacket::ShellServerPacket;
};

} // namespace qvl::client
