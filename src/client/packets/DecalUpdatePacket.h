#pragma once

#include "client/packets/ShellServerPacket.h"

namespace qvl::client {

// Packet 48: world decals and decal types. Not applied yet: taken as finished and dropped.
class DecalUpdatePacket : public ShellServerPacket {
public:
    using ShellServerPacket::ShellServerPacket;
};

} // namespace qvl::client
