#pragma once

#include "client/packets/CheckedServerPacket.h"

namespace qvl::client {

// Packet 39: the name tag of a dynamic (text and colour).
class NameTagPacket : public CheckedServerPacket {
public:
    using CheckedServerPacket::CheckedServerPacket;

protected:
    bool apply(FamilyCheck const& check, ClientProgramData const& programData, Simulation& simulation,
               ExecutableArguments const& arguments) override;
};

} // namespace qvl::client
