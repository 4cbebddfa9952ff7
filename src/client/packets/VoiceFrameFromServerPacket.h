#pragma once

#include "client/packets/CheckedServerPacket.h"

namespace qvl::client {

// Packet 23: a voice frame of another player. Checked like the whole family; its effect is not applied yet.
class VoiceFrameFromServerPacket : public CheckedServerPacket {
public:
    using CheckedServerPacket::CheckedServerPacket;
};

} // namespace qvl::client
