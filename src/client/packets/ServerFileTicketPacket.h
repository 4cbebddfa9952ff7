#pragma once

#include "client/packets/HeldServerPacket.h"

namespace qvl::client {

// Packet 52: the port and ticket of the server's file transfer, handed to the content store.
// A packet shorter than its 35 bytes is ignored.
// Finished with at the first try, in any stage.
class ServerFileTicketPacket : public HeldServerPacket {
public:
    using HeldServerPacket::HeldServerPacket;
    bool applyPacket(ClientProgramData const& programData, Simulation& simulation,
                     ExecutableArguments const& arguments) override;
};

} // namespace qvl::client
