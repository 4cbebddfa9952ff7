#pragma once

#include "client/packets/ShellServerPacket.h"

namespace qvl::client {

// Packet 22: the audio effect preset. Not applied yet: taken as finished and dropped.
class AudioEffectPacket : public ShellServerPacket {
public:
    using ShellServerPacket::ShellServerPacket;
};

} // namespace qvl::client
