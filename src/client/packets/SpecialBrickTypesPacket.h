#pragma once

#include "client/packets/CheckedServerPacket.h"

namespace qvl::client {

// Packet 29: the server's special brick types by name, mapped to this client's.
class SpecialBrickTypesPacket : public CheckedServerPacket {
public:
    using CheckedServerPacket::CheckedServerPacket;

protected:
    bool apply(FamilyCheck const& check, ClientProgramData const& programData, Simulation& simulation,
               ExecutableArguments const& arguments) override;
};

} // namespace qvl::client
