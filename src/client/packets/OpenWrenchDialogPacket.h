#pragma once

#include <string>
#include <vector>

#include "client/packets/HeldServerPacket.h"

namespace qvl::client {

// Packet 30 (openWrenchDialog; bytes in core/ProtocolIds.h): the server opens the wrench dialog on
// a brick. Waits until the client is in game.
class OpenWrenchDialogPacket : public client::HeldServerPacket {
public:
    using HeldServerPacket::HeldServerPacket;
    bool applyPacket(ClientProgramData const& programData, Simulation& simulation,
                     ExecutableArguments const& arguments) override;
};

// The names of the client's sound types that the wrench dialogs offer, in the sound engine's
// order without empty names: the music, and the others.
void soundTypeNames(ClientProgramData const& programData, std::vector<std::string>& music,
                    std::vector<std::string>& others);

} // namespace qvl::client
