#pragma once

#include "client/packets/ShellServerPacket.h"

namespace qvl::client {

// Packet 53: players' own face and shirt images. Not applied yet: taken as finished and dropped.
class CustomDecalUpdatePacket : public ShellServerPacket {
public:
    using ShellServerPacket::ShellServerPacket;
};

} // namespace qvl::client
