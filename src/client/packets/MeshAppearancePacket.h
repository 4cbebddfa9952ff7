#pragma once

#include "client/packets/CheckedServerPacket.h"

namespace qvl::client {

// Packet 12: the colour of one mesh of a dynamic or static object, or a vehicle's paint.
class MeshAppearancePacket : public CheckedServerPacket {
public:
    using CheckedServerPacket::CheckedServerPacket;

protected:
    bool apply(FamilyCheck const& check, ClientProgramData const& programData, Simulation& simulation,
               ExecutableArguments const& arguments) override;
};

} // namespace qvl::client
