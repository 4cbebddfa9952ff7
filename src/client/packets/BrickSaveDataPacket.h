#pragma once

#include "client/packets/HeldServerPacket.h"

namespace qvl::client {

// Packet 46 (brickSaveData; bytes in network/SavePieceMessage): a piece of the brick save an admin
// asked for. Held until the world is loaded; the finished save gets the player's own picture and is
// written to the path of its pending record. Pieces for no record, out of order or of 12 bytes or
// less are dropped.
class BrickSaveDataPacket : public client::HeldServerPacket {
public:
    using HeldServerPacket::HeldServerPacket;
    bool applyPacket(ClientProgramData const& programData, Simulation& simulation,
                     ExecutableArguments const& arguments) override;
};

} // namespace qvl::client
