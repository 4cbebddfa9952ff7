#pragma once

#include "client/packets/ShellServerPacket.h"

namespace qvl::client {

// Packet 8: a log line for the eval console. Not applied yet: taken as finished and dropped.
class ConsoleLinePacket : public ShellServerPacket {
public:
    using ShellServerPacket::ShellServerPacket;
};

} // namespace qvl::client
