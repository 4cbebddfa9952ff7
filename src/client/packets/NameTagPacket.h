#pragma once

#include "client/packets/CheckedServerPacket.h"

namespace qvl::client {

// Packet 39: the name tag of a dynamic. Checked like the whole family; its effect is not applied yet.
class NameTagPacket : public CheckedServerPacket {
public:
    using CheckedServerPacket::CheckedServerPacket;
};

} // namespace qvl::client
