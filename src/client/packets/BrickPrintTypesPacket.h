#pragma once

#include "client/packets/CheckedServerPacket.h"

namespace qvl::client {

// Packet 40: the names of the prints. Checked like the whole family; its effect is not applied yet.
class BrickPrintTypesPacket : public CheckedServerPacket {
public:
    using CheckedServerPacket::CheckedServerPacket;
};

} // namespace qvl::client
