#pragma once

#include "client/packets/ShellServerPacket.h"

namespace qvl::client {

// Packet 15: the highlight of a dynamic. Not applied yet: taken as finished and dropped.
class HighlightAppearancePacket : public ShellServerPacket {
public:
    using ShellServerPacket::ShellServerPacket;
};

} // namespace qvl::client
