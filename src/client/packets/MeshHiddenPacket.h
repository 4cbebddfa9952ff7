#pragma once

#include "client/packets/CheckedServerPacket.h"

namespace qvl::client {

// Packet 56: whether a mesh of a dynamic is hidden. Checked like the whole family; its effect is not applied yet.
class MeshHiddenPacket : public CheckedServerPacket {
public:
    using CheckedServerPacket::CheckedServerPacket;
};

} // namespace qvl::client
