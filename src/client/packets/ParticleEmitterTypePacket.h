#pragma once

#include "client/packets/CheckedServerPacket.h"

namespace qvl::client {

// Packet 26: a particle type or an emitter type for the particle system.
class ParticleEmitterTypePacket : public CheckedServerPacket {
public:
    using CheckedServerPacket::CheckedServerPacket;

protected:
    bool apply(FamilyCheck const& check, ClientProgramData const& programData, Simulation& simulation,
               ExecutableArguments const& arguments) override;
};

} // namespace qvl::client
