#pragma once

#include "client/packets/CheckedServerPacket.h"

namespace qvl::client {

// Packet 18: removed bricks, broken into debris with a sound when asked.
class RemoveBricksPacket : public CheckedServerPacket {
public:
    using CheckedServerPacket::CheckedServerPacket;

protected:
    bool apply(FamilyCheck const& check, ClientProgramData const& programData, Simulation& simulation,
               ExecutableArguments const& arguments) override;
};

} // namespace qvl::client
