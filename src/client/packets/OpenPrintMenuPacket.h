#pragma once

#include "client/packets/ShellServerPacket.h"

namespace qvl::client {

// Packet 42: the print menu of a brick. Not applied yet: taken as finished and dropped.
class OpenPrintMenuPacket : public ShellServerPacket {
public:
    using ShellServerPacket::ShellServerPacket;
};

} // namespace qvl::client
