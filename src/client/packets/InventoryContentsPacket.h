/*
 * Declares the handler that refills the inventory slots; `apply` is protected, so callers go
 * through the checked base class instead of calling it directly.
 */
#pragma once

#include "client/packets/CheckedServerPacket.h"

namespace qvl::client {

// Packet 33: the five inventory slots.
class InventoryContentsPacket : public CheckedServerPacket {
public:
    using CheckedServerPacket::CheckedServerPacket;

protected:
    bool apply(FamilyCheck const& check, ClientProgramData const& programData, Simulation& simulation,
               ExecutableArguments const& arguments) override;
};

} // namespace qvl::client
