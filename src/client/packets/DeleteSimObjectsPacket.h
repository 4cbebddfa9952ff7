#pragma once

#include "client/packets/ShellServerPacket.h"

namespace qvl::client {

// Packet 5: object removals. Not applied yet: taken as finished and dropped.
class DeleteSimObjectsPacket : public ShellServerPacket {
public:
    using ShellServerPacket::ShellServerPacket;
};

} // namespace qvl::client
