#pragma once

#include <span>
#include <vector>

#include "client/packets/HeldServerPacket.h"
#include "tools/PlayerListWindow.h"

namespace qvl::client {

// Packet 47: the player list, applied as soon as it arrives (also while loading).
class PlayerListPacket : public HeldServerPacket {
public:
    using HeldServerPacket::HeldServerPacket;
    bool applyPacket(ClientProgramData const& programData, Simulation& simulation,
                     ExecutableArguments const& arguments) override;

    // Reads the rows (type byte included); rows without a connection (id -1) are left out.
    // False, with `rows` unspecified, when a counted row is incomplete.
    static bool readRows(std::span<unsigned char const> packet, std::vector<tools::PlayerListEntry>& rows);
};

} // namespace qvl::client
