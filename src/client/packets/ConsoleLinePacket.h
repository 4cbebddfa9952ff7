#pragma once

#include "client/packets/CheckedServerPacket.h"

namespace qvl::client {

// Packet 8: a log line for the eval console. Checked like the whole family; its effect is not applied yet.
class ConsoleLinePacket : public CheckedServerPacket {
public:
    using CheckedServerPacket::CheckedServerPacket;
};

} // namespace qvl::client
