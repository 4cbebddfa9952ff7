#pragma once

#include "client/packets/HeldServerPacket.h"

namespace qvl::client {

// Packet 37 (vehicleSaveData; bytes in network/SavePieceMessage): a piece of a vehicle file the
// player asked for. Held until the world is loaded; the finished file is written to the path of its
// pending record. Pieces for no record, out of order or of 12 bytes or less are dropped.
class VehicleSaveDataPacket : public client::HeldServerPacket {
public:
    using HeldServerPacket::HeldServerPacket;
    bool applyPacket(ClientProgramData const& programData, Simulation& simulation,
                     ExecutableArguments const& arguments) override;
};

} // namespace qvl::client
