#pragma once

#include "client/packets/ShellServerPacket.h"

namespace qvl::client {

// Packet 43: a chat command suggestion. Not applied yet: taken as finished and dropped.
class ChatSuggestionPacket : public ShellServerPacket {
public:
    using ShellServerPacket::ShellServerPacket;
};

} // namespace qvl::client
