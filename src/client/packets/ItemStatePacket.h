#pragma once

#include "client/packets/ShellServerPacket.h"

namespace qvl::client {

// Packet 32: the state of an item. Not applied yet: taken as finished and dropped.
class ItemStatePacket : public ShellServerPacket {
public:
    using ShellServerPacket::ShellServerPacket;
};

} // namespace qvl::client
