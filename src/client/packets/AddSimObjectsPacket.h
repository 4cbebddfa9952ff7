#pragma once

#include "client/packets/ShellServerPacket.h"

namespace qvl::client {

// Packet 3: object creations. Not applied yet: taken as finished and dropped.
class AddSimObjectsPacket : public ShellServerPacket {
public:
    using ShellServerPacket::ShellServerPacket;
};

} // namespace qvl::client
