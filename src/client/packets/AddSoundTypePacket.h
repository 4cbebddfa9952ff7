#pragma once

#include "client/packets/CheckedServerPacket.h"

namespace qvl::client {

// Packet 19: a sound type at its index, with its file inside the game folder.
class AddSoundTypePacket : public CheckedServerPacket {
public:
    using CheckedServerPacket::CheckedServerPacket;

protected:
    bool apply(FamilyCheck const& check, ClientProgramData const& programData, Simulation& simulation,
               ExecutableArguments const& arguments) override;
};

} // namespace qvl::client
