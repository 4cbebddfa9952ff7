#pragma once

#include "client/packets/ShellServerPacket.h"

namespace qvl::client {

// Packet 41: the click action of the held item. Not applied yet: taken as finished and dropped.
class SetClickActionPacket : public ShellServerPacket {
public:
    using ShellServerPacket::ShellServerPacket;
};

} // namespace qvl::client
