#pragma once

#include "client/packets/CheckedServerPacket.h"

namespace qvl::client {

// Packet 28: the decal on a mesh of a dynamic. Checked like the whole family; its effect is not applied yet.
class MeshDecalPacket : public CheckedServerPacket {
public:
    using CheckedServerPacket::CheckedServerPacket;
};

} // namespace qvl::client
