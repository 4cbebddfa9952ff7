#pragma once

#include "client/packets/ShellServerPacket.h"

namespace qvl::client {

// Packet 6: a chat line. Not applied yet: taken as finished and dropped.
class ChatMessagePacket : public ShellServerPacket {
public:
    using ShellServerPacket::ShellServerPacket;
};

} // namespace qvl::client
