#pragma once

#include "client/packets/ShellServerPacket.h"

namespace qvl::client {

// Packet 11: a body this client walks with. Not applied yet: taken as finished and dropped.
class MovementSettingsPacket : public ShellServerPacket {
public:
    using ShellServerPacket::ShellServerPacket;
};

} // namespace qvl::client
