#pragma once

#include "client/packets/ShellServerPacket.h"

namespace qvl::client {

// Packet 2: the announcement of one object type. Not applied yet: taken as finished and dropped.
class AddSimObjectTypePacket : public ShellServerPacket {
public:
    using ShellServerPacket::ShellServerPacket;
};

} // namespace qvl::client
