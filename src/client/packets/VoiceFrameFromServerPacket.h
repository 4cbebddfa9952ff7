#pragma once

#include "client/packets/CheckedServerPacket.h"

namespace qvl::client {

// Packet 23: a voice frame of another player, dropped when its talker is not known yet.
class VoiceFrameFromServerPacket : public CheckedServerPacket {
public:
    using CheckedServerPacket::CheckedServerPacket;

protected:
    bool apply(FamilyCheck const& check, ClientProgramData const& programData, Simulation& simulation,
               ExecutableArguments const& arguments) override;
};

} // namespace qvl::client
