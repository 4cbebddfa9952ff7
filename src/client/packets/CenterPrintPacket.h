#pragma once

#include "client/packets/CheckedServerPacket.h"

namespace qvl::client {

// Packets 14 and 55: a centre print (type 14) or a bottom print (type 55). Checked like the whole family; its effect is not applied yet.
class CenterPrintPacket : public CheckedServerPacket {
public:
    using CheckedServerPacket::CheckedServerPacket;
};

} // namespace qvl::client
