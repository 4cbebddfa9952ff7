/*
 * Removes a list of simulation objects of one kind, each through the store for that kind. The
 * packet waits until the client is in the game and the world is built; after that each path
 * finishes it, even when it is malformed. Some kinds need work around the removal: a dynamic
 * leaves the controlled list, a vehicle lets its riders go, and static objects raise a change
 * counter.
 */
#include "client/packets/DeleteSimObjectsPacket.h"

#include <algorithm>
#include <string>

#include "client/ClientProgramData.h"
#include "client/Simulation.h"
#include "core/ByteReader.h"
#include "core/ExecutableArguments.h"
#include "core/Logger.h"
#include "simulation/Dynamic.h"
#include "simulation/Emitter.h"
#include "simulation/Light.h"
#include "simulation/Rope.h"
#include "simulation/StaticObject.h"
#include "vehicles/Vehicle.h"

namespace qvl::client {

namespace {

using simulation::SimObjectType;

} // namespace

bool DeleteSimObjectsPacket::applyPacket(ClientProgramData const&, Simulation& simulation,
                                         ExecutableArguments const& arguments) {
    if (arguments.connectionStage != ConnectionStage::inGame || !simulation.worldBuilt())
        return false;
    auto data = bytes();
    // Three header bytes (type, kind, count) must be followed by at least part of an id, and the
    // kind is range-checked before the cast below.
    if (data.size() <= 3 || data[1] > static_cast<unsigned char>(SimObjectType::rope))
        return true;
    auto kind = static_cast<SimObjectType>(data[1]);
    unsigned count = data[2];
    ByteReader reader(data);
    reader.skip(3);
    for (unsigned index = 0; index < count; index++) {
        uint32_t id = reader.readU32();
        // With a count of 3 in an 11-byte packet, the 8 bytes after the header hold two ids: both
        // are removed, the third read fails and the line reports 2.
        if (!reader.ok()) {
            error("Object removal packet of kind " + std::to_string(static_cast<unsigned>(kind)) + " lists " +
                  std::to_string(count) + " ids but holds " + std::to_string(index) + "; the rest is not read");
            break;
        }
        switch (kind) {
        case SimObjectType::dynamic: {
            auto& controlled = simulation.controlledObjects;
            auto entry = std::find_if(controlled.begin(), controlled.end(),
                                      [id](auto const& dynamic) { return dynamic && dynamic->getID() == id; });
            // Taken out before the dynamic is destroyed, so the controlled list keeps no entry for
            // a removed object.
            if (entry != controlled.end())
                controlled.erase(entry);
            simulation.dynamics->destroyByID(id);
            break;
        }
        case SimObjectType::staticObject:
            simulation.staticObjects->destroyByID(id);
            break;
        case SimObjectType::light:
            simulation.lights->destroyByID(id);
            break;
        case SimObjectType::emitter:
            simulation.emitters->destroyByID(id);
            break;
        case SimObjectType::vehicle:
            // Its riders stand in the world again first; an unknown id is passed over silently.
            if (auto vehicle = simulation.vehicles->find(id)) {
                vehicle->releaseEveryone(simulation.snapshotBufferMs);
                simulation.vehicles->destroyByID(id);
            }
            break;
        case SimObjectType::rope:
            // Without a rope store the packet is finished with, not held.
            if (!simulation.ropes)
                return true;
            if (simulation.ropes->find(id))
                simulation.ropes->destroyByID(id);
            break;
        default:
            return true;
        }
    }
    // Counted once per packet, not per id, and also when the list was cut short.
    if (kind == SimObjectType::staticObject)
        simulation.objectPacketCount++;
    return true;
}

} // namespace qvl::client
