#pragma once

#include "client/packets/CheckedServerPacket.h"

namespace qvl::client {

// Packet 7: the admin console's answer to a login; dropped outside a game.
class EvalLoginResponsePacket : public CheckedServerPacket {
public:
    using CheckedServerPacket::CheckedServerPacket;

protected:
    bool apply(FamilyCheck const& check, ClientProgramData const& programData, Simulation& simulation,
               ExecutableArguments const& arguments) override;
};

} // namespace qvl::client
