#pragma once

#include "client/packets/ShellServerPacket.h"

namespace qvl::client {

// Packets 14 and 55: a centre print (type 14) or a bottom print (type 55). Not applied yet: taken as finished and dropped.
class CenterPrintPacket : public ShellServerPacket {
public:
    using ShellServerPacket::ShellServerPacket;
};

} // namespace qvl::client
