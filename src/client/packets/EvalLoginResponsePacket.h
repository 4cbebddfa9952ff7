#pragma once

#include "client/packets/CheckedServerPacket.h"

namespace qvl::client {

// What the console says when the server's console is on but refused for its default password.
extern char const* const weakServerPasswordStatus;

// Packet 7: the admin console's answer to a login (255 in, 0 wrong password, 1 the server's own
// password is the default so it takes no login); dropped outside a game.
class EvalLoginResponsePacket : public CheckedServerPacket {
public:
    using CheckedServerPacket::CheckedServerPacket;

protected:
    bool apply(FamilyCheck const& check, ClientProgramData const& programData, Simulation& simulation,
               ExecutableArguments const& arguments) override;
};

} // namespace qvl::client
