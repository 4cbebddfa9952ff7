#pragma once

#include "client/packets/CheckedServerPacket.h"

namespace qvl::client {

// Packet 24: who is talking, and whether this player is muted. Checked like the whole family; its effect is not applied yet.
class VoiceStatusPacket : public CheckedServerPacket {
public:
    using CheckedServerPacket::CheckedServerPacket;
};

} // namespace qvl::client
