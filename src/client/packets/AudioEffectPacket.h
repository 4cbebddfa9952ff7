#pragma once

#include "client/packets/CheckedServerPacket.h"

namespace qvl::client {

// Packet 22: the audio effect preset. Checked like the whole family; its effect is not applied yet.
class AudioEffectPacket : public CheckedServerPacket {
public:
    using CheckedServerPacket::CheckedServerPacket;
};

} // namespace qvl::client
