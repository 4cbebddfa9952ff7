#pragma once

#include "client/packets/HeldServerPacket.h"

namespace qvl::client {

// Packet 54: the folder of the server's terrain, which the client frame then loads; empty for
// the flat ground. Applied at once in any stage; a malformed one is dropped silently.
class TerrainPathPacket : public HeldServerPacket {
public:
    using HeldServerPacket::HeldServerPacket;
    bool applyPacket(ClientProgramData const& programData, Simulation& simulation,
                     ExecutableArguments const& arguments) override;
};

} // namespace qvl::client
