#pragma once

#include "client/packets/CheckedServerPacket.h"

namespace qvl::client {

// Packet 9: a body whose physics the server hands to this client. Checked like the whole family; its effect is not applied yet.
class TakeOverPhysicsPacket : public CheckedServerPacket {
public:
    using CheckedServerPacket::CheckedServerPacket;
};

} // namespace qvl::client
