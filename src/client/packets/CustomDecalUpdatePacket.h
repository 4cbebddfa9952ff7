#pragma once

#include "client/packets/CheckedServerPacket.h"

namespace qvl::client {

// Packet 53: whether players' own images are allowed, and the images themselves.
class CustomDecalUpdatePacket : public CheckedServerPacket {
public:
    using CheckedServerPacket::CheckedServerPacket;

protected:
    bool apply(FamilyCheck const& check, ClientProgramData const& programData, Simulation& simulation,
               ExecutableArguments const& arguments) override;
};

} // namespace qvl::client
