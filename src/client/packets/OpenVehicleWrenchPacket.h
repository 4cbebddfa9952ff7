#pragma once

#include "client/packets/ShellServerPacket.h"

namespace qvl::client {

// Packet 36: the wrench dialog of a vehicle. Not applied yet: taken as finished and dropped.
class OpenVehicleWrenchPacket : public ShellServerPacket {
public:
    using ShellServerPacket::ShellServerPacket;
};

} // namespace qvl::client
