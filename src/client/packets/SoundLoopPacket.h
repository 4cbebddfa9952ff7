#pragma once

#include "client/packets/CheckedServerPacket.h"

namespace qvl::client {

// Packet 21: a sound loop started, stopped or re-pitched. A start waits for the object it plays
// on; its effect is not applied yet.
class SoundLoopPacket : public CheckedServerPacket {
public:
    using CheckedServerPacket::CheckedServerPacket;

protected:
    bool apply(FamilyCheck const& check, ClientProgramData const& programData, Simulation& simulation,
               ExecutableArguments const& arguments) override;
};

} // namespace qvl::client
