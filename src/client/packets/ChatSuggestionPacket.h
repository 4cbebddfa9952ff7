#pragma once

#include "client/packets/CheckedServerPacket.h"

namespace qvl::client {

// Packet 43: a chat command suggestion. Checked like the whole family; its effect is not applied yet.
class ChatSuggestionPacket : public CheckedServerPacket {
public:
    using CheckedServerPacket::CheckedServerPacket;
};

} // namespace qvl::client
