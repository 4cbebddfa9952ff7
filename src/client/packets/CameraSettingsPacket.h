#pragma once

#include "client/packets/ShellServerPacket.h"

namespace qvl::client {

// Packet 10: the camera's settings. Not applied yet: taken as finished and dropped.
class CameraSettingsPacket : public ShellServerPacket {
public:
    using ShellServerPacket::ShellServerPacket;
};

} // namespace qvl::client
