#pragma once

#include "client/packets/ShellServerPacket.h"

namespace qvl::client {

// Packet 24: who is talking, and whether this player is muted. Not applied yet: taken as finished and dropped.
class VoiceStatusPacket : public ShellServerPacket {
public:
    using ShellServerPacket::ShellServerPacket;
};

} // namespace qvl::client
