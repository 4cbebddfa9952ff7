#pragma once

#include "client/packets/ShellServerPacket.h"

namespace qvl::client {

// Packet 13: the server's tick statistics. Not applied yet: taken as finished and dropped.
class ServerPerformanceDetailsPacket : public ShellServerPacket {
public:
    using ShellServerPacket::ShellServerPacket;
};

} // namespace qvl::client
