#pragma once

#include "client/packets/ShellServerPacket.h"

namespace qvl::client {

// Packet 27: the player's abilities. Not applied yet: taken as finished and dropped.
class PlayerAbilitiesPacket : public ShellServerPacket {
public:
    using ShellServerPacket::ShellServerPacket;
};

} // namespace qvl::client
