#pragma once

#include "client/packets/ShellServerPacket.h"

namespace qvl::client {

// Packet 40: the names of the prints. Not applied yet: taken as finished and dropped.
class BrickPrintTypesPacket : public ShellServerPacket {
public:
    using ShellServerPacket::ShellServerPacket;
};

} // namespace qvl::client
