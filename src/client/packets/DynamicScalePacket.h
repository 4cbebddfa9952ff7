#pragma once

#include "client/packets/CheckedServerPacket.h"

namespace qvl::client {

// Packet 57: the scale of a dynamic.
class DynamicScalePacket : public CheckedServerPacket {
public:
    using CheckedServerPacket::CheckedServerPacket;

protected:
    bool apply(FamilyCheck const& check, ClientProgramData const& programData, Simulation& simulation,
               ExecutableArguments const& arguments) override;
};

} // namespace qvl::client
