/*
 * Fills a vehicle's brick list from consecutive batches and finishes the vehicle when the
 * announced number is reached. The length of the list is the only progress marker: each batch
 * names the index it starts at, and it is accepted only if that is where the list ends.
 */
#include "client/packets/VehicleBricksPacket.h"

#include "bricks/BrickRecord.h"
#include "client/CatalogueMaps.h"
#include "client/ClientProgramData.h"
#include "client/Simulation.h"
#include "core/ByteReader.h"
#include "core/ExecutableArguments.h"
#include "core/Logger.h"
#include "graphics/Model.h"
#include "render/InstancedBrickRenderer.h"
#include "vehicles/Vehicle.h"

namespace qvl::client {

namespace {

constexpr size_t bricksRecordBytes = 23;
// Type byte 1, vehicle id 4, first index 2 and count 2; a batch of 10 bricks therefore needs 9 +
// 230 = 239 bytes.
constexpr size_t bricksHeaderBytes = 9;

} // namespace

void finishVehicle(vehicles::Vehicle& vehicle, ClientProgramData const& programData, Simulation const& simulation) {
    vehicle.finishClient(programData.physicsWorld, &programData.brickTypes, programData.brickRenderer.get(),
                         programData.tireModel.get(), simulation.netTypes);
}

bool VehicleBricksPacket::applyPacket(ClientProgramData const& programData, Simulation& simulation,
                                      ExecutableArguments const& arguments) {
    if (arguments.connectionStage != ConnectionStage::inGame || !simulation.vehicles)
        return false;
    auto data = bytes();
    if (data.size() <= 8)
        return true;
    ByteReader reader(data);
    reader.skip(1);
    uint32_t id = reader.readU32();
    uint16_t first = reader.readU16();
    uint16_t count = reader.readU16();
    auto vehicle = simulation.vehicles->find(id);
    if (!vehicle)
        return false;
    if (data.size() < bricksHeaderBytes + bricksRecordBytes * count) {
        error("VehicleBricks packet shorter than its brick count");
        return true;
    }
    // With 40 bricks held only a batch starting at 40 is taken. A repeated batch or one after a
    // gap would put bricks at wrong indices, and other packets address bricks by index.
    if (first != vehicle->bricks.size() || first >= vehicle->brickCount || count == 0)
        return true;
    // Records beyond the announced number are ignored: with 90 of 100 bricks held, a batch of 20
    // adds 10.
    for (unsigned index = 0; index < count && vehicle->bricks.size() < vehicle->brickCount; index++) {
        bricks::Brick brick = bricks::BrickRecord::read(reader);
        CatalogueMaps::toLocal(simulation, brick);
        vehicle->bricks.push_back(std::move(brick));
    }
    // A batch that arrives when the list is already full is turned away by the test above, so it
    // cannot finish the vehicle a second time.
    if (vehicle->bricks.size() >= vehicle->brickCount)
        finishVehicle(*vehicle, programData, simulation);
    return true;
}

} // namespace qvl::client
