#pragma once

#include "client/packets/CheckedServerPacket.h"

namespace qvl::client {

// Packet 16: the time of day, water, wind, sky colours, fog and weather, replaced whole; a
// packet with a value that is not finite changes nothing.
class WorldStateUpdatePacket : public CheckedServerPacket {
public:
    using CheckedServerPacket::CheckedServerPacket;

protected:
    bool apply(FamilyCheck const& check, ClientProgramData const& programData, Simulation& simulation,
               ExecutableArguments const& arguments) override;
};

} // namespace qvl::client
