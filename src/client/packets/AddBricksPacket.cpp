#include "client/packets/AddBricksPacket.h"

#include "bricks/AddBricksMessage.h"
#include "bricks/BrickHolder.h"
#include "bricks/BrickRecord.h"
#include "client/CatalogueMaps.h"
#include "client/Simulation.h"
#include "core/ByteReader.h"

namespace qvl::client {

bool AddBricksPacket::apply(FamilyCheck const&, ClientProgramData const&, Simulation& simulation,
                            ExecutableArguments const&) {
    ByteReader reader(bytes());
    size_t count = bricks::AddBricksMessage::readCount(reader);
    if (count == 0)
        return true;
    // The records go straight from the packet into the store, with one load for the packet: the
    // bricks' physics pieces go into their chunks together.
    bricks::BrickHolder::BulkLoad bulk(*simulation.bricks, count);
    for (size_t index = 0; index < count; index++) {
        bricks::Brick brick = bricks::BrickRecord::read(reader);
        CatalogueMaps::toLocal(simulation, brick);
        simulation.bricks->addFromServer(brick);
    }
    return true;
}

} // namespace qvl::client
