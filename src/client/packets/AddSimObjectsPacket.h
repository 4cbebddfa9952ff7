#pragma once

#include "client/packets/HeldServerPacket.h"

namespace qvl::client {

// Packet 3: creations of one kind of object, under the server's ids. Held until the world exists.
// Every record is read within the packet: at the first that does not fit, one error line ends
// the packet and the records before it stay made.
class AddSimObjectsPacket : public HeldServerPacket {
public:
    using HeldServerPacket::HeldServerPacket;
    bool applyPacket(ClientProgramData const& programData, Simulation& simulation,
                     ExecutableArguments const& arguments) override;
};

} // namespace qvl::client
