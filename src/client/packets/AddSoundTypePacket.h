#pragma once

#include "client/packets/ShellServerPacket.h"

namespace qvl::client {

// Packet 19: a sound type. Not applied yet: taken as finished and dropped.
class AddSoundTypePacket : public ShellServerPacket {
public:
    using ShellServerPacket::ShellServerPacket;
};

} // namespace qvl::client
