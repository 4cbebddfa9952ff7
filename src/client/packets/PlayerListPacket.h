#pragma once

#include "client/packets/ShellServerPacket.h"

namespace qvl::client {

// Packet 47: the player list. Not applied yet: taken as finished and dropped.
class PlayerListPacket : public ShellServerPacket {
public:
    using ShellServerPacket::ShellServerPacket;
};

} // namespace qvl::client
