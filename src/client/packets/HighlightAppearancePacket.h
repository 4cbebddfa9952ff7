#pragma once

#include "client/packets/CheckedServerPacket.h"

namespace qvl::client {

// Packet 15: the highlight of a dynamic. Checked like the whole family; its effect is not applied yet.
class HighlightAppearancePacket : public CheckedServerPacket {
public:
    using CheckedServerPacket::CheckedServerPacket;
};

} // namespace qvl::client
