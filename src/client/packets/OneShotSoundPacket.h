#pragma once

#include "client/packets/CheckedServerPacket.h"

namespace qvl::client {

// Packet 20: a sound played once. Checked like the whole family; its effect is not applied yet.
class OneShotSoundPacket : public CheckedServerPacket {
public:
    using CheckedServerPacket::CheckedServerPacket;
};

} // namespace qvl::client
