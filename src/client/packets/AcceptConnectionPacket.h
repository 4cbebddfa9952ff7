#pragma once

#include "client/packets/HeldServerPacket.h"

namespace qvl::client {

// Packet 1, the server's answer to the join request: accepted (with the number of object types
// it will send and the name the player was accepted under) or refused with a result code 2 to 6.
// Applies in any connection stage.
class AcceptConnectionPacket : public HeldServerPacket {
public:
    using HeldServerPacket::HeldServerPacket;
    // The note while the accepted join loads.
    static constexpr char const* loadingNote = "Connection accepted, loading...";
    // Writes the join state and the main menu's note; codes 0 and above 6 change nothing.
    // Always finished.
    bool applyPacket(ClientProgramData const& programData, Simulation& simulation,
                     ExecutableArguments const& arguments) override;
};

} // namespace qvl::client
