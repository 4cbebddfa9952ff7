#pragma once

#include "client/packets/CheckedServerPacket.h"

namespace qvl::client {

// Packet 33: the five inventory slots. Checked like the whole family; its effect is not applied yet.
class InventoryContentsPacket : public CheckedServerPacket {
public:
    using CheckedServerPacket::CheckedServerPacket;
};

} // namespace qvl::client
