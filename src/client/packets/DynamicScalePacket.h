#pragma once

#include "client/packets/CheckedServerPacket.h"

namespace qvl::client {

// Packet 57: the scale of a dynamic. Checked like the whole family; its effect is not applied yet.
class DynamicScalePacket : public CheckedServerPacket {
public:
    using CheckedServerPacket::CheckedServerPacket;
};

} // namespace qvl::client
