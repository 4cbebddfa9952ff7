#pragma once

#include "client/packets/ShellServerPacket.h"

namespace qvl::client {

// Packet 50: a piece of a content file. Not applied yet: taken as finished and dropped.
class ServerFileDataPacket : public ShellServerPacket {
public:
    using ShellServerPacket::ShellServerPacket;
};

} // namespace qvl::client
