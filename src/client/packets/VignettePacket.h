#pragma once

#include "client/packets/CheckedServerPacket.h"

namespace qvl::client {

// Packet 44: a screen vignette, restarted by every packet.
class VignettePacket : public CheckedServerPacket {
public:
    using CheckedServerPacket::CheckedServerPacket;

protected:
    bool apply(FamilyCheck const& check, ClientProgramData const& programData, Simulation& simulation,
               ExecutableArguments const& arguments) override;
};

} // namespace qvl::client
