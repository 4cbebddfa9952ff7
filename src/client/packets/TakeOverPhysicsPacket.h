#pragma once

#include "client/packets/ShellServerPacket.h"

namespace qvl::client {

// Packet 9: a body whose physics the server hands to this client. Not applied yet: taken as finished and dropped.
class TakeOverPhysicsPacket : public ShellServerPacket {
public:
    using ShellServerPacket::ShellServerPacket;
};

} // namespace qvl::client
