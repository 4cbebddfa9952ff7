#pragma once

#include "client/packets/ShellServerPacket.h"

namespace qvl::client {

// Packet 52: the content transfer ticket. Not applied yet: taken as finished and dropped.
class ServerFileTicketPacket : public ShellServerPacket {
public:
    using ShellServerPacket::ShellServerPacket;
};

} // namespace qvl::client
