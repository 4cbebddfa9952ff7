#pragma once

#include "client/packets/ShellServerPacket.h"

namespace qvl::client {

// Packet 28: the decal on a mesh of a dynamic. Not applied yet: taken as finished and dropped.
class MeshDecalPacket : public ShellServerPacket {
public:
    using ShellServerPacket::ShellServerPacket;
};

} // namespace qvl::client
