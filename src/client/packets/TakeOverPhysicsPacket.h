#pragma once

#include "client/packets/CheckedServerPacket.h"

namespace qvl::client {

// Packet 9: a body whose physics the server hands to this client, or takes back.
class TakeOverPhysicsPacket : public CheckedServerPacket {
public:
    using CheckedServerPacket::CheckedServerPacket;

protected:
    bool apply(FamilyCheck const& check, ClientProgramData const& programData, Simulation& simulation,
               ExecutableArguments const& arguments) override;
};

} // namespace qvl::client
