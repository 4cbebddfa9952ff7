#pragma once

#include "client/packets/ShellServerPacket.h"

namespace qvl::client {

// Packet 44: a screen vignette. Not applied yet: taken as finished and dropped.
class VignettePacket : public ShellServerPacket {
public:
    using ShellServerPacket::ShellServerPacket;
};

} // namespace qvl::client
