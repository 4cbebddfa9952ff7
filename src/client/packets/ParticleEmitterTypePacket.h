#pragma once

#include "client/packets/CheckedServerPacket.h"

namespace qvl::client {

// Packet 26: particle and emitter types. Checked like the whole family; its effect is not applied yet.
class ParticleEmitterTypePacket : public CheckedServerPacket {
public:
    using CheckedServerPacket::CheckedServerPacket;
};

} // namespace qvl::client
