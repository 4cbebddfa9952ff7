#pragma once

#include "client/packets/HeldServerPacket.h"

namespace qvl::client {

// Packet 31: the day and night sky paths, which the next frame hands to the sky box. Applied at
// once in any stage; a malformed one is dropped silently.
class SkyboxPathsPacket : public HeldServerPacket {
public:
    using HeldServerPacket::HeldServerPacket;
    bool applyPacket(ClientProgramData const& programData, Simulation& simulation,
                     ExecutableArguments const& arguments) override;
};

} // namespace qvl::client
