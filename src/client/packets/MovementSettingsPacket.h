#pragma once

#include "client/packets/CheckedServerPacket.h"

namespace qvl::client {

// Packet 11: a body this client walks with. Checked like the whole family; its effect is not applied yet.
class MovementSettingsPacket : public CheckedServerPacket {
public:
    using CheckedServerPacket::CheckedServerPacket;
};

} // namespace qvl::client
