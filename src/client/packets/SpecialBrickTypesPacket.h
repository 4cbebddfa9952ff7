#pragma once

#include "client/packets/CheckedServerPacket.h"

namespace qvl::client {

// Packet 29: the names of the special brick types. Checked like the whole family; its effect is not applied yet.
class SpecialBrickTypesPacket : public CheckedServerPacket {
public:
    using CheckedServerPacket::CheckedServerPacket;
};

} // namespace qvl::client
