#pragma once

#include "client/packets/CheckedServerPacket.h"

namespace qvl::client {

// Packet 8: a server log line for the admin console.
class ConsoleLinePacket : public CheckedServerPacket {
public:
    using CheckedServerPacket::CheckedServerPacket;

protected:
    bool apply(FamilyCheck const& check, ClientProgramData const& programData, Simulation& simulation,
               ExecutableArguments const& arguments) override;
};

} // namespace qvl::client
