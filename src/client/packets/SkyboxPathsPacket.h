#pragma once

#include "client/packets/ShellServerPacket.h"

namespace qvl::client {

// Packet 31: the day and night skyboxes. Not applied yet: taken as finished and dropped.
class SkyboxPathsPacket : public ShellServerPacket {
public:
    using ShellServerPacket::ShellServerPacket;
};

} // namespace qvl::client
