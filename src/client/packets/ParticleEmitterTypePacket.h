#pragma once

#include "client/packets/ShellServerPacket.h"

namespace qvl::client {

// Packet 26: particle and emitter types. Not applied yet: taken as finished and dropped.
class ParticleEmitterTypePacket : public ShellServerPacket {
public:
    using ShellServerPacket::ShellServerPacket;
};

} // namespace qvl::client
