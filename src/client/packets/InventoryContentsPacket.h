#pragma once

#include "client/packets/ShellServerPacket.h"

namespace qvl::client {

// Packet 33: the five inventory slots. Not applied yet: taken as finished and dropped.
class InventoryContentsPacket : public ShellServerPacket {
public:
    using ShellServerPacket::ShellServerPacket;
};

} // namespace qvl::client
