#pragma once

#include "client/packets/ShellServerPacket.h"

namespace qvl::client {

// Packet 4: object updates. Not applied yet: taken as finished and dropped.
class UpdateSimObjectsPacket : public ShellServerPacket {
public:
    using ShellServerPacket::ShellServerPacket;
};

} // namespace qvl::client
