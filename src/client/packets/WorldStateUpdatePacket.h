#pragma once

#include "client/packets/ShellServerPacket.h"

namespace qvl::client {

// Packet 16: the time of day, weather and sky colours. Not applied yet: taken as finished and dropped.
class WorldStateUpdatePacket : public ShellServerPacket {
public:
    using ShellServerPacket::ShellServerPacket;
};

} // namespace qvl::client
