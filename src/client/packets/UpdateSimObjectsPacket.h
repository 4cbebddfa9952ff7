#pragma once

#include "client/packets/HeldServerPacket.h"

namespace qvl::client {

// Packet 4: updates of one kind of object. Dropped (not held) before the world exists; reading
// stops with one error line at the first record that does not fit, those before it applied.
class UpdateSimObjectsPacket : public HeldServerPacket {
public:
    using HeldServerPacket::HeldServerPacket;
    bool applyPacket(ClientProgramData const& programData, Simulation& simulation,
                     ExecutableArguments const& arguments) override;
};

} // namespace qvl::client
