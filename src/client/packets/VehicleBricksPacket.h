#pragma once

#include "client/packets/HeldServerPacket.h"

namespace qvl::vehicles {
class Vehicle;
}

namespace qvl::client {

// Finishes a client vehicle with this client's brick types, renderer, wheel model and types.
void finishVehicle(vehicles::Vehicle& vehicle, ClientProgramData const& programData, Simulation const& simulation);

// Packet 34: the next batch of a vehicle's bricks. The vehicle is finished once it holds all
// the bricks its creation record announced; a batch for a vehicle not created yet waits.
class VehicleBricksPacket : public HeldServerPacket {
public:
    using HeldServerPacket::HeldServerPacket;
    bool applyPacket(ClientProgramData const& programData, Simulation& simulation,
                     ExecutableArguments const& arguments) override;
};

} // namespace qvl::client
