/*
 * Declares a handler that overrides only the apply step, takes its constructors from
 * CheckedServerPacket and receives the result of the family check.
 */
#pragma once

#include "client/packets/CheckedServerPacket.h"

namespace qvl::client {

// Packet 13: the server's tick statistics.
class ServerPerformanceDetailsPacket : public CheckedServerPacket {
public:
    using CheckedServerPacket::CheckedServerPacket;

protected:
    bool apply(FamilyCheck const& check, ClientProgramData const& programData, Simulation& simulation,
               ExecutableArguments const& arguments) override;
};

} // namespace qvl::client
