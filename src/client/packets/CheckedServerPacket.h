#pragma once

#include "client/packets/HeldServerPacket.h"
#include "client/packets/ServerPacketFamily.h"

namespace qvl::client {

// The base of the client loop's server packet handlers: every packet first passes the checks of
// its type's row (readiness, length, addressed object) and is applied only then.
class CheckedServerPacket : public HeldServerPacket {
public:
    using HeldServerPacket::HeldServerPacket;
    bool applyPacket(ClientProgramData const& programData, Simulation& simulation,
                     ExecutableArguments const& arguments) final;

protected:
    // The effect, once the shared checks passed; true when finished with. Until a handler's
    // effect is built it is finished with unchanged.
    virtual bool apply(FamilyCheck const& check, ClientProgramData const& programData, Simulation& simulation,
                       ExecutableArguments const& arguments);
};

} // namespace qvl::client
