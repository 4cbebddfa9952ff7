#pragma once

#include "client/packets/CheckedServerPacket.h"

namespace qvl::client {

// Packet 48: world decal types, lists of decals and their removal.
class DecalUpdatePacket : public CheckedServerPacket {
public:
    using CheckedServerPacket::CheckedServerPacket;

protected:
    bool apply(FamilyCheck const& check, ClientProgramData const& programData, Simulation& simulation,
               ExecutableArguments const& arguments) override;
};

} // namespace qvl::client
