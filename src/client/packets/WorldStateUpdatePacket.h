#pragma once

#include "client/packets/CheckedServerPacket.h"

namespace qvl::client {

// Packet 16: the time of day, weather and sky colours. Checked like the whole family; its effect is not applied yet.
class WorldStateUpdatePacket : public CheckedServerPacket {
public:
    using CheckedServerPacket::CheckedServerPacket;
};

} // namespace qvl::client
