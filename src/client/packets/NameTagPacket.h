#pragma once

#include "client/packets/ShellServerPacket.h"

namespace qvl::client {

// Packet 39: the name tag of a dynamic. Not applied yet: taken as finished and dropped.
class NameTagPacket : public ShellServerPacket {
public:
    using ShellServerPacket::ShellServerPacket;
};

} // namespace qvl::client
