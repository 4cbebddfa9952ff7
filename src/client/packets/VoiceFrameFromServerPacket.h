#pragma once

#include "client/packets/ShellServerPacket.h"

namespace qvl::client {

// Packet 23: a voice frame of another player. Not applied yet: taken as finished and dropped.
class VoiceFrameFromServerPacket : public ShellServerPacket {
public:
    using ShellServerPacket::ShellServerPacket;
};

} // namespace qvl::client
