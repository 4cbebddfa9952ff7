#pragma once

#include "client/packets/HeldServerPacket.h"

namespace qvl::client {

// Packet 50 (serverFileData; bytes in content/ContentMessages): a piece of a content file sent over
// ENet. Goes to ContentFiles::takeChunk; flag bit 0 asks for the next batch whatever became of the
// piece. A packet shorter than its 12-byte head is ignored. Finished with at the first try, in any
// stage.
class ServerFileDataPacket : public client::HeldServerPacket {
public:
    using HeldServerPacket::HeldServerPacket;
    bool applyPacket(ClientProgramData const& programData, Simulation& simulation,
                     ExecutableArguments const& arguments) override;
};

} // namespace qvl::client
