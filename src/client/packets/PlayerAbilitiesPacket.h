#pragma once

#include "client/packets/CheckedServerPacket.h"

namespace qvl::client {

// Packet 27: the player's abilities. Checked like the whole family; its effect is not applied yet.
class PlayerAbilitiesPacket : public CheckedServerPacket {
public:
    using CheckedServerPacket::CheckedServerPacket;
};

} // namespace qvl::client
