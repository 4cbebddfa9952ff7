#pragma once

#include "client/packets/ShellServerPacket.h"

namespace qvl::client {

// Packet 49: the content files the server offers. Not applied yet: taken as finished and dropped.
class ServerFileListPacket : public ShellServerPacket {
public:
    using ShellServerPacket::ShellServerPacket;
};

} // namespace qvl::client
