#pragma once

#include "client/packets/CheckedServerPacket.h"

namespace qvl::client {

// Packet 19: a sound type. Checked like the whole family; its effect is not applied yet.
class AddSoundTypePacket : public CheckedServerPacket {
public:
    using CheckedServerPacket::CheckedServerPacket;
};

} // namespace qvl::client
