#pragma once

#include "client/packets/ShellServerPacket.h"

namespace qvl::client {

// Packet 12: the colour of a mesh of a dynamic. Not applied yet: taken as finished and dropped.
class MeshAppearancePacket : public ShellServerPacket {
public:
    using ShellServerPacket::ShellServerPacket;
};

} // namespace qvl::client
