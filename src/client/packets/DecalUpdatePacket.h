#pragma once

#include "client/packets/CheckedServerPacket.h"

namespace qvl::client {

// Packet 48: world decals and decal types. Checked like the whole family; its effect is not applied yet.
class DecalUpdatePacket : public CheckedServerPacket {
public:
    using CheckedServerPacket::CheckedServerPacket;
};

} // namespace qvl::client
