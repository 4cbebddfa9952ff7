#pragma once

#include "client/packets/CheckedServerPacket.h"

namespace qvl::client {

// Packet 40: the server's prints by name, mapped to this client's.
class BrickPrintTypesPacket : public CheckedServerPacket {
public:
    using CheckedServerPacket::CheckedServerPacket;

protected:
    bool apply(FamilyCheck const& check, ClientProgramData const& programData, Simulation& simulation,
               ExecutableArguments const& arguments) override;
};

} // namespace qvl::client
