#pragma once

#include "client/packets/CheckedServerPacket.h"

namespace qvl::client {

// Packet 45: a model part attached to a dynamic. Checked like the whole family; its effect is not applied yet.
class DynamicPartPacket : public CheckedServerPacket {
public:
    using CheckedServerPacket::CheckedServerPacket;
};

} // namespace qvl::client
