#pragma once

#include "client/packets/CheckedServerPacket.h"

namespace qvl::client {

// Packet 12: the colour of a mesh of a dynamic. Checked like the whole family; its effect is not applied yet.
class MeshAppearancePacket : public CheckedServerPacket {
public:
    using CheckedServerPacket::CheckedServerPacket;
};

} // namespace qvl::client
