#pragma once

#include "client/packets/HeldServerPacket.h"

namespace qvl::client {

// Packet 36 (openVehicleWrench; bytes in core/ProtocolIds.h): the wrench dialog of a vehicle, with
// the music, the horn (in the seat part) and the headlight. Held until the world is loaded; opens
// the wrench dialog on the vehicle with the client's music and other sound names and releases the
// mouse. A record that cannot be read opens nothing.
class OpenVehicleWrenchPacket : public client::HeldServerPacket {
public:
    using HeldServerPacket::HeldServerPacket;
    bool applyPacket(ClientProgramData const& programData, Simulation& simulation,
                     ExecutableArguments const& arguments) override;
};

} // namespace qvl::client
