#pragma once

#include "client/packets/HeldServerPacket.h"

namespace qvl::client {

// Packet 41: the click action of the held item, or none. Waits until the client is in game.
class SetClickActionPacket : public HeldServerPacket {
public:
    using HeldServerPacket::HeldServerPacket;
    bool applyPacket(ClientProgramData const& programData, Simulation& simulation,
                     ExecutableArguments const& arguments) override;
};

} // namespace qvl::client
