#pragma once

#include "client/packets/CheckedServerPacket.h"

namespace qvl::client {

// Packet 18: removed bricks. Checked like the whole family; its effect is not applied yet.
class RemoveBricksPacket : public CheckedServerPacket {
public:
    using CheckedServerPacket::CheckedServerPacket;
};

} // namespace qvl::client
