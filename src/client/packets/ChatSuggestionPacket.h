#pragma once

#include "client/packets/CheckedServerPacket.h"

namespace qvl::client {

// Packet 43: a chat command suggestion, taken in any stage.
class ChatSuggestionPacket : public CheckedServerPacket {
public:
    using CheckedServerPacket::CheckedServerPacket;

protected:
    bool apply(FamilyCheck const& check, ClientProgramData const& programData, Simulation& simulation,
               ExecutableArguments const& arguments) override;
};

} // namespace qvl::client
