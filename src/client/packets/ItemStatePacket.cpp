#include "client/packets/ItemStatePacket.h"

#include "client/Simulation.h"
#include "simulation/Item.h"

namespace qvl::client {

bool ItemStatePacket::apply(FamilyCheck const& check, ClientProgramData const&, Simulation& simulation,
                            ExecutableArguments const&) {
    // A body of another kind is given up at once, not held.
    if (check.dynamic->getKind() != 1)
        return true;
    auto* item = dynamic_cast<simulation::Item*>(check.dynamic.get());
    if (item)
        item->readState(bytes().data() + 5, false, simulation.snapshotBufferMs);
    return true;
}

} // namespace qvl::client
