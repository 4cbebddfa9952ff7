#pragma once

#include "client/packets/CheckedServerPacket.h"

namespace qvl::client {

// Packet 7: the eval console's answer to a login. Checked like the whole family; its effect is not applied yet.
class EvalLoginResponsePacket : public CheckedServerPacket {
public:
    using CheckedServerPacket::CheckedServerPacket;
};

} // namespace qvl::client
