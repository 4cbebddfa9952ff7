#pragma once

#include "client/packets/CheckedServerPacket.h"

namespace qvl::client {

// Packet 6: a chat line for the chat window.
class ChatMessagePacket : public CheckedServerPacket {
public:
    using CheckedServerPacket::CheckedServerPacket;

protected:
    bool apply(FamilyCheck const& check, ClientProgramData const& programData, Simulation& simulation,
               ExecutableArguments const& arguments) override;
};

} // namespace qvl::client
