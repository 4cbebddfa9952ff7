#pragma once

#include "client/packets/CheckedServerPacket.h"

namespace qvl::client {

// Packet 28: the decal on a mesh of a dynamic, remembered by name so it can be looked up again.
class MeshDecalPacket : public CheckedServerPacket {
public:
    using CheckedServerPacket::CheckedServerPacket;

protected:
    bool apply(FamilyCheck const& check, ClientProgramData const& programData, Simulation& simulation,
               ExecutableArguments const& arguments) override;
};

} // namespace qvl::client
