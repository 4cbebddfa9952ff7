#pragma once

#include "network/HeldServerPacket.h"

namespace qvl::client {

// Packet 30: the server opens the wrench dialog on a brick. Waits until the client is in game.
// [30][wrench record][light id i32][count][count vehicle spawn names, each a length byte and bytes]
class OpenWrenchDialogPacket : public network::HeldServerPacket {
public:
    using HeldServerPacket::HeldServerPacket;
    bool applyPacket(ClientProgramData const& programData, Simulation& simulation,
                     ExecutableArguments const& arguments) override;
};

} // namespace qvl::client
