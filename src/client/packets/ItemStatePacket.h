#pragma once

#include "client/packets/CheckedServerPacket.h"

namespace qvl::client {

// Packet 32: the state of an item. Checked like the whole family; its effect is not applied yet.
class ItemStatePacket : public CheckedServerPacket {
public:
    using CheckedServerPacket::CheckedServerPacket;
};

} // namespace qvl::client
