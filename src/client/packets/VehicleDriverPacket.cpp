/*
 * Copies the driver's id and the seat occupants' ids from the packet into the vehicle, waiting
 * while the world or the vehicle does not exist.
 */
#include "client/packets/VehicleDriverPacket.h"

#include "client/Simulation.h"
#include "core/ByteReader.h"
#include "core/ExecutableArguments.h"
#include "vehicles/Vehicle.h"

namespace qvl::client {

namespace {

// Type byte 1, vehicle id 4, driver id 4 and seat count 1.
constexpr size_t driverHeaderBytes = 10;

} // namespace

bool VehicleDriverPacket::applyPacket(ClientProgramData const&, Simulation& simulation,
                                      ExecutableArguments const& arguments) {
    if (arguments.connectionStage != ConnectionStage::inGame || !simulation.vehicles)
        return false;
    auto data = bytes();
    if (data.size() < driverHeaderBytes)
        return true;
    ByteReader reader(data);
    reader.skip(1);
    uint32_t id = reader.readU32();
    auto vehicle = simulation.vehicles->find(id);
    if (!vehicle)
        return false;
    // The driver is set before the seat list is checked, so a packet with an unsuitable seat list
    // still changes the driver.
    vehicle->driverId = reader.readI32();
    size_t count = reader.readU8();
    // Seats are updated all together or not at all: the count must equal the vehicle's seats, and
    // three seats need 12 more bytes.
    if (count != vehicle->seats.size() || !reader.canHold(count, 4))
        return true;
    for (auto& seat : vehicle->seats)
        seat.occupantId = reader.readI32();
    return true;
}

} // namespace qvl::client
