#pragma once

#include "client/packets/ShellServerPacket.h"

namespace qvl::client {

// Packet 30: the wrench dialog of a brick. Not applied yet: taken as finished and dropped.
class OpenWrenchDialogPacket : public ShellServerPacket {
public:
    using ShellServerPacket::ShellServerPacket;
};

} // namespace qvl::client
