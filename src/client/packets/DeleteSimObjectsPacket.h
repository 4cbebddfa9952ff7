#pragma once

#include "client/packets/HeldServerPacket.h"

namespace qvl::client {

// Packet 5: removals of one kind of object by id. Held until the world exists; a count beyond the
// packet's ids removes the ids that are there and logs one error line.
class DeleteSimObjectsPacket : public HeldServerPacket {
public:
    using HeldServerPacket::HeldServerPacket;
    bool applyPacket(ClientProgramData const& programData, Simulation& simulation,
                     ExecutableArguments const& arguments) override;
};

} // namespace qvl::client
