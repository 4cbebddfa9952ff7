/*
 * Applies a packet of updates, all for one kind of object, to objects that the client already
 * knows. applyPacket checks the stage and the header, then gives readObjectRecords a callback that
 * decodes a record's id and calls the reader for the kind. Records follow each other without a
 * gap, so a reader must use up its whole record even when the id is unknown, and it returns false
 * when it cannot.
 */
#include "client/packets/UpdateSimObjectsPacket.h"

#include <string>

#include "client/ClientProgramData.h"
#include "client/Simulation.h"
#include "client/packets/ObjectRecords.h"
#include "core/ByteReader.h"
#include "core/ExecutableArguments.h"
#include "core/Logger.h"
#include "network/UpdateIdCode.h"
#include "simulation/Dynamic.h"
#include "simulation/Emitter.h"
#include "simulation/Light.h"
#include "simulation/Rope.h"
#include "simulation/StaticObject.h"
#include "vehicles/Vehicle.h"

namespace qvl::client {

namespace {

using simulation::SimObjectType;

constexpr size_t staticUpdateBytes = 9;

// For an unknown id the record is still walked over, so that the records after it can be read.
bool readDynamic(ByteReader& reader, uint32_t id, Simulation& simulation) {
    auto dynamic = simulation.dynamics->find(id);
    if (!dynamic)
        return simulation::Dynamic::skipUpdateRecord(reader);
    return dynamic->readUpdateRecord(reader, simulation.snapshotBufferMs, dynamic->controlledHere);
}

bool readStatic(ByteReader& reader, uint32_t id, Simulation& simulation) {
    // Tested before the lookup, so a record that is cut short fails the same way for known and
    // unknown ids.
    if (!reader.has(staticUpdateBytes))
        return false;
    auto object = simulation.staticObjects->find(id);
    if (!object)
        return reader.skip(staticUpdateBytes);
    return object->readUpdateRecord(reader);
}

// Serves the kinds whose record has the fixed size T::stateBytes, here lights and emitters.
template <typename T>
bool readBlock(ByteReader& reader, uint32_t id, simulation::ObjHolder<T>& holder) {
    if (!reader.has(T::stateBytes))
        return false;
    auto object = holder.find(id);
    if (!object)
        return reader.skip(T::stateBytes);
    return object->readFromPacket(reader);
}

bool readRope(ByteReader& reader, std::span<unsigned char const> data, uint32_t id, Simulation& simulation) {
    auto rest = data.subspan(reader.position());
    // The size of a rope's record comes from its own bytes, so it can be worked out before the
    // lookup and an unknown rope can be stepped over. A size of 0 means that the record cannot be
    // used.
    unsigned size = simulation::Rope::readStateBytes(rest.data(), static_cast<unsigned>(rest.size()));
    if (size == 0)
        return false;
    auto rope = simulation.ropes->find(id);
    if (!rope)
        return reader.skip(size);
    return rope->readRecord(reader);
}

bool readVehicle(ByteReader& reader, std::span<unsigned char const> data, uint32_t id, Simulation& simulation) {
    auto vehicle = simulation.vehicles ? simulation.vehicles->find(id) : nullptr;
    // A vehicle that is not known cannot say how long its record is: the rest is lost.
    if (!vehicle)
        return false;
    auto rest = data.subspan(reader.position());
    // readUpdate gets a bare pointer without a length, so the size has to be established first. It
    // does not move the reader either, which is why the skip follows.
    unsigned size = vehicle->readUpdateBytes(rest.data(), rest.size());
    if (size == 0)
        return false;
    vehicle->readUpdate(rest.data(), simulation.snapshotBufferMs);
    return reader.skip(size);
}

} // namespace

bool UpdateSimObjectsPacket::applyPacket(ClientProgramData const&, Simulation& simulation,
                                         ExecutableArguments const& arguments) {
    // Updates are a stream that later ones supersede: before the world exists they are dropped.
    if (arguments.connectionStage != ConnectionStage::inGame || !simulation.worldBuilt())
        return true;
    auto data = bytes();
    // Three bytes are the header of type, kind and count, so a packet of 4 bytes is the smallest
    // that goes on.
    if (data.size() <= 3 || data[1] > static_cast<unsigned char>(SimObjectType::rope))
        return true;
    auto kind = static_cast<SimObjectType>(data[1]);
    if (kind == SimObjectType::invalid || kind == SimObjectType::client || kind == SimObjectType::brick)
        return true;
    // readRope uses the rope registry without a null test, so its absence must end the packet
    // here; readVehicle makes that test itself.
    if (kind == SimObjectType::rope && !simulation.ropes)
        return true;
    unsigned count = data[2];
    ByteReader reader(data);
    reader.skip(3);
    // Both live outside the callback because they carry over between records: each id is decoded
    // with the id and the flag that the record before it left behind.
    uint32_t id = 0xffffffffu;
    bool sawAbsolute = false;
    readObjectRecords(reader, count, kind, "update", simulation, [&] {
        if (!network::UpdateIdCode::read(reader, id, sawAbsolute))
            return false;
        switch (kind) {
        case SimObjectType::dynamic:
            return readDynamic(reader, id, simulation);
        case SimObjectType::staticObject:
            return readStatic(reader, id, simulation);
        case SimObjectType::light:
            return readBlock(reader, id, *simulation.lights);
        case SimObjectType::emitter:
            return readBlock(reader, id, *simulation.emitters);
        case SimObjectType::rope:
            return readRope(reader, data, id, simulation);
        case SimObjectType::vehicle:
            return readVehicle(reader, data, id, simulation);
        default:
            return false;
        }
    });
    return true;
}

} // namespace qvl::client
