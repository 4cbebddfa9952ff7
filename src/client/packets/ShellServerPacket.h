#pragma once

#include "client/packets/HeldServerPacket.h"

namespace qvl::client {

// The base of the packet classes whose appliers are not built yet: held like every packet, and
// reported as finished without changing anything when tried.
class ShellServerPacket : public HeldServerPacket {
public:
    using HeldServerPacket::HeldServerPacket;
    bool applyPacket(ClientProgramData const& programData, Simulation& simulation,
                     ExecutableArguments const& arguments) override;
};

} // namespace qvl::client
