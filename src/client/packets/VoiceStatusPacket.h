#pragma once

#include "client/packets/CheckedServerPacket.h"

namespace qvl::client {

// Packet 24: whether the server muted this player, or a talker's name.
class VoiceStatusPacket : public CheckedServerPacket {
public:
    using CheckedServerPacket::CheckedServerPacket;

protected:
    bool apply(FamilyCheck const& check, ClientProgramData const& programData, Simulation& simulation,
               ExecutableArguments const& arguments) override;
};

} // namespace qvl::client
