#pragma once

#include "client/packets/CheckedServerPacket.h"

namespace qvl::client {

// Packet 45: a model part attached to a dynamic in a named slot, or the slot emptied.
class DynamicPartPacket : public CheckedServerPacket {
public:
    using CheckedServerPacket::CheckedServerPacket;

protected:
    bool apply(FamilyCheck const& check, ClientProgramData const& programData, Simulation& simulation,
               ExecutableArguments const& arguments) override;
};

} // namespace qvl::client
