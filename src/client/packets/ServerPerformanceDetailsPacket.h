#pragma once

#include "client/packets/CheckedServerPacket.h"

namespace qvl::client {

// Packet 13: the server's tick statistics. Checked like the whole family; its effect is not applied yet.
class ServerPerformanceDetailsPacket : public CheckedServerPacket {
public:
    using CheckedServerPacket::CheckedServerPacket;
};

} // namespace qvl::client
