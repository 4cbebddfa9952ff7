#pragma once

#include "client/packets/CheckedServerPacket.h"

namespace qvl::client {

// Packet 10: the camera's settings. With the bind bit it waits for its whole binding and its
// dynamic, and for every vector its bits announce; its effect is not applied yet.
class CameraSettingsPacket : public CheckedServerPacket {
public:
    using CheckedServerPacket::CheckedServerPacket;

protected:
    bool apply(FamilyCheck const& check, ClientProgramData const& programData, Simulation& simulation,
               ExecutableArguments const& arguments) override;
};

} // namespace qvl::client
