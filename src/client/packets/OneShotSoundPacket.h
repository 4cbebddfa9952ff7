#pragma once

#include "client/packets/CheckedServerPacket.h"

namespace qvl::client {

// Packet 20: a sound played once at a place; waits for the object it plays on.
class OneShotSoundPacket : public CheckedServerPacket {
public:
    using CheckedServerPacket::CheckedServerPacket;

protected:
    bool apply(FamilyCheck const& check, ClientProgramData const& programData, Simulation& simulation,
               ExecutableArguments const& arguments) override;
};

} // namespace qvl::client
