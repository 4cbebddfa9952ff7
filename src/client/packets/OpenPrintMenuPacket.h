#pragma once

#include "client/packets/HeldServerPacket.h"

namespace qvl::client {

// Packet 42: the server opens the print menu on a brick. Waits until the client is in game.
class OpenPrintMenuPacket : public HeldServerPacket {
public:
    using HeldServerPacket::HeldServerPacket;
    bool applyPacket(ClientProgramData const& programData, Simulation& simulation,
                     ExecutableArguments const& arguments) override;
};

} // namespace qvl::client
