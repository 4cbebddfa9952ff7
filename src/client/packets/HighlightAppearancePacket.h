#pragma once

#include "client/packets/CheckedServerPacket.h"

namespace qvl::client {

// Packet 15: the highlight outline of a dynamic (with its parts) or a static object.
class HighlightAppearancePacket : public CheckedServerPacket {
public:
    using CheckedServerPacket::CheckedServerPacket;

protected:
    bool apply(FamilyCheck const& check, ClientProgramData const& programData, Simulation& simulation,
               ExecutableArguments const& arguments) override;
};

} // namespace qvl::client
