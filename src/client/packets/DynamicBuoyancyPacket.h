#pragma once

#include "client/packets/CheckedServerPacket.h"

namespace qvl::client {

// Packet 25: the buoyancy of a dynamic. Checked like the whole family; its effect is not applied yet.
class DynamicBuoyancyPacket : public CheckedServerPacket {
public:
    using CheckedServerPacket::CheckedServerPacket;
};

} // namespace qvl::client
