#pragma once

#include "client/packets/CheckedServerPacket.h"

namespace qvl::client {

// Packet 25: the buoyancy of a dynamic, which the client's water forces use.
class DynamicBuoyancyPacket : public CheckedServerPacket {
public:
    using CheckedServerPacket::CheckedServerPacket;

protected:
    bool apply(FamilyCheck const& check, ClientProgramData const& programData, Simulation& simulation,
               ExecutableArguments const& arguments) override;
};

} // namespace qvl::client
