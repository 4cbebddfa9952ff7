#pragma once

#include "client/packets/CheckedServerPacket.h"

namespace qvl::client {

// Packet 17: new or changed bricks, their types and prints translated to this client's numbers.
class AddBricksPacket : public CheckedServerPacket {
public:
    using CheckedServerPacket::CheckedServerPacket;

protected:
    bool apply(FamilyCheck const& check, ClientProgramData const& programData, Simulation& simulation,
               ExecutableArguments const& arguments) override;
};

} // namespace qvl::client
