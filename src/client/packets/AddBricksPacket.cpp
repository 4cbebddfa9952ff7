#include "client/packets/AddBricksPacket.h"

#include "bricks/BrickHolder.h"
#include "client/CatalogueMaps.h"
#include "client/Simulation.h"
#include "core/ByteReader.h"
#include "core/Logger.h"

namespace qvl::client {

namespace {

constexpr size_t recordBytes = 23;

} // namespace

bool AddBricksPacket::apply(FamilyCheck const&, ClientProgramData const&, Simulation& simulation,
                            ExecutableArguments const&) {
    ByteReader reader(bytes());
    reader.skip(1);
    uint16_t count = reader.readU16();
    if (!reader.canHold(count, recordBytes)) {
        error("AddBricks packet shorter than its brick count");
        return true;
    }
    // One load for the packet: the bricks' physics pieces go into their chunks together.
    bricks::BrickHolder::BulkLoad bulk(*simulation.bricks, count);
    for (unsigned index = 0; index < count; index++) {
        bricks::Brick brick = bricks::BrickHolder::readRecord(reader);
        CatalogueMaps::toLocal(simulation, brick);
        simulation.bricks->addFromServer(brick);
    }
    return true;
}

} // namespace qvl::client
