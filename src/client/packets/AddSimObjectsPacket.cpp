/*
 * Creates the server's objects from a packet of packed records that carry no length of their own.
 * applyPacket checks the stage and the kind, then hands readObjectRecords a callback that picks
 * the reader for that kind. Each reader must leave the position exactly at the next record, also
 * when it creates nothing because the id is known or the type is missing, or all later records
 * would be misread. Returning false means that the next record can't be found, which ends the
 * packet.
 */
#include "client/packets/AddSimObjectsPacket.h"

#include <span>
#include <string>

#include "client/ClientProgramData.h"
#include "client/Simulation.h"
#include "client/packets/ObjectRecords.h"
#include "client/packets/VehicleBricksPacket.h"
#include "core/ByteReader.h"
#include "core/ExecutableArguments.h"
#include "core/GlobalStartup.h"
#include "core/Logger.h"
#include "simulation/Dynamic.h"
#include "simulation/DynamicCreationRecord.h"
#include "simulation/Emitter.h"
#include "simulation/Light.h"
#include "simulation/ModelRecords.h"
#include "simulation/Rope.h"
#include "simulation/StaticObject.h"
#include "vehicles/Vehicle.h"

namespace qvl::client {

namespace {

using simulation::SimObjectType;

// A static object's record up to its mesh-colour count, and the size of one colour entry and
// of a highlight.
constexpr size_t staticHeadBytes = 45;
constexpr size_t meshColourBytes = 17;
constexpr size_t highlightBytes = 20;

// The length of the static object's record at the reader's position; 0 when it does not fit.
size_t staticRecordBytes(ByteReader reader) {
    // The reader is a copy, so measuring doesn't move the caller's position. The extra byte is the
    // colour count that follows the head.
    if (!reader.has(staticHeadBytes + 1))
        return 0;
    reader.skip(staticHeadBytes);
    size_t count = reader.readU8();
    if (!reader.canHold(count, meshColourBytes))
        return 0;
    reader.skip(count * meshColourBytes);
    bool highlighted = reader.readU8() != 0;
    // Head, count byte, colours, highlight flag and the highlight if flagged: two colours with a
    // highlight give 45 + 1 + 34 + 1 + 20 = 101 bytes, without it 81. A missing flag byte shows
    // only in reader.ok() below.
    size_t bytes = staticHeadBytes + 1 + count * meshColourBytes + 1 + (highlighted ? highlightBytes : 0);
    if (!reader.ok() || (highlighted && !reader.has(highlightBytes)))
        return 0;
    return bytes;
}

// Each returns false when the record does not fit (the packet ends there).
bool readDynamic(ByteReader& reader, Simulation& simulation) {
    // The record is read whole before any lookup, so a missing type or a known id can return true
    // with the reader already at the next record.
    simulation::DynamicCreationRecord record;
    if (!record.read(reader))
        return false;
    auto type = simulation::findLoadedType(simulation.netTypes, record.typeID);
    if (!type) {
        error("Could not find dynamic type server requested for object creation.");
        return true;
    }
    if (simulation.dynamics->find(record.id))
        return true; // known already: it keeps its state
    record.create(type, simulation.netTypes, *simulation.dynamics, simulation.snapshotBufferMs);
    return true;
}

bool readStatic(ByteReader& reader, Simulation& simulation) {
    size_t bytes = staticRecordBytes(reader);
    if (bytes == 0)
        return false;
    // The ids are looked at through a copy because readStaticCreation needs the reader at the
    // start of the record, and the skips below count from there too.
    ByteReader peek = reader;
    uint32_t typeID = peek.readU32();
    uint32_t id = peek.readU32();
    if (!simulation::findLoadedType(simulation.netTypes, typeID)) {
        error("Could not find dynamic type server requested for static object creation.");
        reader.skip(bytes);
        return true;
    }
    if (simulation.staticObjects->find(id)) {
        reader.skip(bytes);
        return true;
    }
    // A position that is not a number refuses the record, and the packet ends with it.
    return simulation::readStaticCreation(reader, simulation.netTypes, *simulation.staticObjects) != nullptr;
}

bool readLight(ByteReader& reader, Simulation& simulation) {
    if (!reader.has(simulation::Light::creationBytes))
        return false;
    uint32_t id = reader.readU32();
    if (simulation.lights->find(id)) {
        // The id is already consumed, so only the state is left to skip.
        reader.skip(simulation::Light::stateBytes);
        return true;
    }
    // These values only fill the light until readFromPacket reads its state from the packet.
    auto light = simulation.lights->createWithID(id, glm::vec3(0.0f), glm::vec3(1.0f), 0.0f, 0.0f, 0.0f);
    return light->readFromPacket(reader);
}

bool readEmitter(ByteReader& reader, Simulation& simulation) {
    if (!reader.has(simulation::Emitter::creationBytes))
        return false;
    ByteReader peek = reader;
    if (simulation.emitters->find(peek.readU32())) {
        // Unlike the light's, this id was read through the copy, so the skip covers the whole
        // record with its id.
        reader.skip(simulation::Emitter::creationBytes);
        return true;
    }
    uint32_t id = 0;
    auto emitter = simulation::Emitter::readCreationRecord(reader, id, static_cast<int64_t>(getTicksMS()));
    if (!emitter)
        return false;
    // The id has to be set before adopt, so that the emitter is taken in under the server's id and
    // later packets can find it.
    simulation.emitters->clientSetNextId(id);
    simulation.emitters->adopt(emitter);
    return true;
}

bool readRope(ByteReader& reader, std::span<unsigned char const> data, Simulation& simulation) {
    if (!simulation.ropes || !reader.has(4))
        return false;
    ByteReader peek = reader;
    uint32_t id = peek.readU32();
    if (simulation.ropes->find(id)) {
        // A rope's length varies, so a known rope's state is measured from behind its 4-byte id,
        // and id and state are skipped together.
        auto rest = data.subspan(reader.position() + 4);
        unsigned size = simulation::Rope::readStateBytes(rest.data(), static_cast<unsigned>(rest.size()));
        if (size == 0)
            return false;
        reader.skip(4 + size);
        return true;
    }
    return simulation::readRopeCreation(reader, *simulation.ropes) != nullptr;
}

bool readVehicle(ByteReader& reader, std::span<unsigned char const> data, ClientProgramData const& programData,
                 Simulation& simulation) {
    if (!simulation.vehicles)
        return false;
    auto rest = data.subspan(reader.position());
    // Measured first because readCreation gets only a pointer and no length; a size of 0 stops
    // here, before anything is created.
    unsigned size = vehicles::Vehicle::readCreationBytes(rest.data(), rest.size());
    if (size == 0)
        return false;
    ByteReader peek = reader;
    uint32_t id = peek.readU32();
    // Moving on before the lookup leaves the reader right for both outcomes; readCreation works
    // from rest, which still starts at this record.
    reader.skip(size);
    if (simulation.vehicles->find(id))
        return true; // known already: it keeps its state
    auto vehicle = simulation.vehicles->createWithID(id);
    vehicle->readCreation(rest.data());
    // A model vehicle (no bricks) is complete with its record; a brick vehicle waits for its
    // bricks (packets 34).
    if (vehicle->bricks.size() >= vehicle->brickCount)
        finishVehicle(*vehicle, programData, simulation);
    return true;
}

} // namespace

bool AddSimObjectsPacket::applyPacket(ClientProgramData const& programData, Simulation& simulation,
                                      ExecutableArguments const& arguments) {
    // False keeps the packet for a later try; the readers below use the world's holders, which
    // must exist by then.
    if (arguments.connectionStage != ConnectionStage::inGame || !simulation.worldBuilt())
        return false;
    auto data = bytes();
    // Three bytes are the header (packet number, kind, record count), so a packet of that size
    // holds no record. The count is one byte, at most 255 records.
    if (data.size() <= 3)
        return true;
    auto kind = static_cast<SimObjectType>(data[1]);
    unsigned count = data[2];
    // Records of no kind, of clients or bricks, or of an unknown kind are not read.
    if (data[1] > static_cast<unsigned char>(SimObjectType::rope) || kind == SimObjectType::invalid ||
        kind == SimObjectType::client || kind == SimObjectType::brick)
        return true;
    ByteReader reader(data);
    reader.skip(3);
    readObjectRecords(reader, count, kind, "creation", simulation, [&] {
        switch (kind) {
        case SimObjectType::dynamic:
            return readDynamic(reader, simulation);
        case SimObjectType::staticObject:
            return readStatic(reader, simulation);
        case SimObjectType::light:
            return readLight(reader, simulation);
        case SimObjectType::emitter:
            return readEmitter(reader, simulation);
        case SimObjectType::rope:
            return readRope(reader, data, simulation);
        case SimObjectType::vehicle:
            return readVehicle(reader, data, programData, simulation);
        default:
            return false;
        }
    });
    return true;
}

} // namespace qvl::client
