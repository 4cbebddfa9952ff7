#pragma once

#include "client/packets/CheckedServerPacket.h"

namespace qvl::client {

// Packet 17: new or changed bricks. Checked like the whole family; its effect is not applied yet.
class AddBricksPacket : public CheckedServerPacket {
public:
    using CheckedServerPacket::CheckedServerPacket;
};

} // namespace qvl::client
