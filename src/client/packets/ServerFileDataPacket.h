#pragma once

#include "network/HeldServerPacket.h"

namespace qvl::client {

// Packet 50: a piece of a content file sent over ENet.
// No file is ever asked for in this form, so no piece belongs to a wanted file and every one is
// dropped.
// Finished with at the first try, in any stage.
class ServerFileDataPacket : public network::HeldServerPacket {
public:
    using HeldServerPacket::HeldServerPacket;
    bool applyPacket(ClientProgramData const& programData, Simulation& simulation,
                     ExecutableArguments const& arguments) override;
};

} // namespace qvl::client
