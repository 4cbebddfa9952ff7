#pragma once

#include "client/packets/CheckedServerPacket.h"

namespace qvl::client {

// Packet 53: players' own face and shirt images. Checked like the whole family; its effect is not applied yet.
class CustomDecalUpdatePacket : public CheckedServerPacket {
public:
    using CheckedServerPacket::CheckedServerPacket;
};

} // namespace qvl::client
