/*
 * Overwrites the client's inventory slots in order with consecutive 32-bit integers read after the
 * type byte, and finishes with the packet at once.
 */
#include "client/packets/InventoryContentsPacket.h"

#include "client/Simulation.h"
#include "core/ByteReader.h"

namespace qvl::client {

bool InventoryContentsPacket::apply(FamilyCheck const&, ClientProgramData const&, Simulation& simulation,
                                    ExecutableArguments const&) {
    ByteReader reader(bytes());
    reader.skip(1);
    for (int32_t& slot : simulation.inventory)
        slot = reader.readI32();
    return true;
}

} // namespace qvl::client
