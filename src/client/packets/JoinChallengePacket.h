#pragma once

#include "client/packets/HeldServerPacket.h"

namespace qvl::client {

// Packet 51, the join challenge: the server's identity string and a nonce, over which the
// client builds its join proof. Applies in any connection stage.
class JoinChallengePacket : public HeldServerPacket {
public:
    using HeldServerPacket::HeldServerPacket;
    // Stores the identity and nonce and sets `challengeReceived`; a packet whose lengths run
    // past its end changes nothing. Always finished.
    bool applyPacket(ClientProgramData const& programData, Simulation& simulation,
                     ExecutableArguments const& arguments) override;
};

} // namespace qvl::client
