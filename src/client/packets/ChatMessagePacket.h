#pragma once

#include "client/packets/CheckedServerPacket.h"

namespace qvl::client {

// Packet 6: a chat line. Checked like the whole family; its effect is not applied yet.
class ChatMessagePacket : public CheckedServerPacket {
public:
    using CheckedServerPacket::CheckedServerPacket;
};

} // namespace qvl::client
