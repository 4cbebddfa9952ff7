#pragma once

#include "client/packets/HeldServerPacket.h"

namespace qvl::client {

// Packet 35: who sits in a vehicle's driver's seat and passenger seats. Only the ids change here;
// the frame moves the bodies to and from the seats.
class VehicleDriverPacket : public HeldServerPacket {
public:
    using HeldServerPacket::HeldServerPacket;
    bool applyPacket(ClientProgramData const& programData, Simulation& simulation,
                     ExecutableArguments const& arguments) override;
};

} // namespace qvl::client
