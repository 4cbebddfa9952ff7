#pragma once

#include "client/packets/ShellServerPacket.h"

namespace qvl::client {

// Packet 29: the names of the special brick types. Not applied yet: taken as finished and dropped.
class SpecialBrickTypesPacket : public ShellServerPacket {
public:
    using ShellServerPacket::ShellServerPacket;
};

} // namespace qvl::client
