#pragma once

#include "client/packets/ShellServerPacket.h"

namespace qvl::client {

// Packet 54: the terrain's name. Not applied yet: taken as finished and dropped.
class TerrainPathPacket : public ShellServerPacket {
public:
    using ShellServerPacket::ShellServerPacket;
};

} // namespace qvl::client
