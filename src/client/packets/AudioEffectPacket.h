#pragma once

#include "client/packets/CheckedServerPacket.h"

namespace qvl::client {

// Packet 22: the reverb preset by name.
class AudioEffectPacket : public CheckedServerPacket {
public:
    using CheckedServerPacket::CheckedServerPacket;

protected:
    bool apply(FamilyCheck const& check, ClientProgramData const& programData, Simulation& simulation,
               ExecutableArguments const& arguments) override;
};

} // namespace qvl::client
