#pragma once

#include "client/packets/CheckedServerPacket.h"

namespace qvl::client {

// Packet 44: a screen vignette. Checked like the whole family; its effect is not applied yet.
class VignettePacket : public CheckedServerPacket {
public:
    using CheckedServerPacket::CheckedServerPacket;
};

} // namespace qvl::client
