/*
 * Finds the rule for the packet's first byte, runs the shared checks under it and hands their
 * result to the handler's effect.
 */
#include "client/packets/CheckedServerPacket.h"

namespace qvl::client {

bool CheckedServerPacket::applyPacket(ClientProgramData const& programData, Simulation& simulation,
                                      ExecutableArguments const& arguments) {
    auto bytes = this->bytes();
    FamilyRule const* rule = bytes.empty() ? nullptr : familyRule(bytes[0]);
    if (!rule)
        return true;
    FamilyCheck check = checkFamilyPacket(*rule, bytes, programData, simulation, arguments);
    // A failed check brings its own verdict: unfinished keeps the packet for another try, finished
    // discards it.
    if (!check.passed)
        return check.finished;
    return apply(check, programData, simulation, arguments);
}

bool CheckedServerPacket::apply(FamilyCheck const&, ClientProgramData const&, Simulation&, ExecutableArguments const&) {
    return true;
}

} // namespace qvl::client
