#pragma once

#include "client/packets/HeldServerPacket.h"

namespace qvl::client {

// Packet 2: one object type of the server. Applied at once, also while loading; the last of the
// announced types raises the flag on which the client builds its world.
class AddSimObjectTypePacket : public HeldServerPacket {
public:
    using HeldServerPacket::HeldServerPacket;
    bool applyPacket(ClientProgramData const& programData, Simulation& simulation,
                     ExecutableArguments const& arguments) override;
};

} // namespace qvl::client
