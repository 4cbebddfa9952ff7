#pragma once

#include "client/packets/ShellServerPacket.h"

namespace qvl::client {

// Packet 7: the eval console's answer to a login. Not applied yet: taken as finished and dropped.
class EvalLoginResponsePacket : public ShellServerPacket {
public:
    using ShellServerPacket::ShellServerPacket;
};

} // namespace qvl::client
