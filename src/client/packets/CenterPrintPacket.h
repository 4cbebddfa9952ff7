#pragma once

#include "client/packets/CheckedServerPacket.h"

namespace qvl::client {

// Packets 14 and 55: a centre print (type 14) or a bottom print (type 55).
class CenterPrintPacket : public CheckedServerPacket {
public:
    using CheckedServerPacket::CheckedServerPacket;

protected:
    bool apply(FamilyCheck const& check, ClientProgramData const& programData, Simulation& simulation,
               ExecutableArguments const& arguments) override;
};

} // namespace qvl::client
