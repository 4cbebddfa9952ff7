#pragma once

#include "client/packets/HeldServerPacket.h"

namespace qvl::client {

// Packet 38: bricks knocked off a vehicle, thrown as debris away from the impulse's centre.
// It waits while the vehicle's bricks are still arriving.
class VehicleBricksBrokenPacket : public HeldServerPacket {
public:
    using HeldServerPacket::HeldServerPacket;
    bool applyPacket(ClientProgramData const& programData, Simulation& simulation,
                     ExecutableArguments const& arguments) override;
};

} // namespace qvl::client
