#pragma once

#include "client/packets/CheckedServerPacket.h"

namespace qvl::client {

// Packet 11: a body this client walks with: a new player controller for it.
class MovementSettingsPacket : public CheckedServerPacket {
public:
    using CheckedServerPacket::CheckedServerPacket;

protected:
    bool apply(FamilyCheck const& check, ClientProgramData const& programData, Simulation& simulation,
               ExecutableArguments const& arguments) override;
};

} // namespace qvl::client
