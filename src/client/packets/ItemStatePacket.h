#pragma once

#include "client/packets/CheckedServerPacket.h"

namespace qvl::client {

// Packet 32: the state of an item; given up at once for a body that is not an item.
class ItemStatePacket : public CheckedServerPacket {
public:
    using CheckedServerPacket::CheckedServerPacket;

protected:
    bool apply(FamilyCheck const& check, ClientProgramData const& programData, Simulation& simulation,
               ExecutableArguments const& arguments) override;
};

} // namespace qvl::client
