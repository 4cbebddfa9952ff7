#pragma once

#include "client/packets/CheckedServerPacket.h"

namespace qvl::client {

// Packet 56: whether a mesh of a dynamic is hidden.
class MeshHiddenPacket : public CheckedServerPacket {
public:
    using CheckedServerPacket::CheckedServerPacket;

protected:
    bool apply(FamilyCheck const& check, ClientProgramData const& programData, Simulation& simulation,
               ExecutableArguments const& arguments) override;
};

} // namespace qvl::client
