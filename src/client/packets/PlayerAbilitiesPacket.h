#pragma once

#include "client/packets/CheckedServerPacket.h"

namespace qvl::client {

// Packet 27: the player's abilities and walk speed.
class PlayerAbilitiesPacket : public CheckedServerPacket {
public:
    using CheckedServerPacket::CheckedServerPacket;

protected:
    bool apply(FamilyCheck const& check, ClientProgramData const& programData, Simulation& simulation,
               ExecutableArguments const& arguments) override;
};

} // namespace qvl::client
