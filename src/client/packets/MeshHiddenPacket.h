#pragma once

#include "client/packets/ShellServerPacket.h"

namespace qvl::client {

// Packet 56: whether a mesh of a dynamic is hidden. Not applied yet: taken as finished and dropped.
class MeshHiddenPacket : public ShellServerPacket {
public:
    using ShellServerPacket::ShellServerPacket;
};

} // namespace qvl::client
