/*
 * Keeps an emitter's type, look and placement, and copies them from server to client as a fixed
 * 36-byte state. A server-side setter changes the fields and refills pendingUpdates;
 * requiresNetUpdate reports while that count is above zero, and addToUpdatePacket lowers it with
 * each state written. On the client, readCreationRecord builds the emitter and readFromPacket
 * applies states to it. Position is a world position or an offset from the attached body,
 * depending on attachKind, and getPosition resolves the two.
 */
#include "simulation/Emitter.h"

#include <algorithm>
#include <cmath>

#include "core/ByteReader.h"
#include "core/Logger.h"
#include "simulation/BulletGlm.h"
#include "simulation/Dynamic.h"
#include "simulation/SimClock.h"
#include "simulation/VehicleAnchor.h"

namespace qvl::simulation {

namespace {

bool finiteEmitterVector(glm::vec3 const& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// Copies without a bounds check: the caller's buffer must hold stateBytes for a state or
// creationBytes for a creation record.
void copyOut(ByteWriter const& writer, unsigned char* out) {
    std::copy(writer.data().begin(), writer.data().end(), out);
}

} // namespace

Emitter::Emitter(unsigned short type, glm::vec3 const& where)
    : emitterType(type), position(finiteEmitterVector(where) ? where : glm::vec3(0.0f)) {}

Emitter::~Emitter() {
    cachedAimDynamic.reset();
    vehicle.reset();
    attachedDynamic.reset();
}

// Only the links are dropped, while attachKind stays. From here on getPosition returns the stored
// offset for an emitter that was attached to a dynamic or vehicle.
void Emitter::requestDestruction() {
    attachedDynamic.reset();
    vehicle.reset();
}

bool Emitter::requiresNetUpdate() {
    updatePending = pendingUpdates > 0;
    return updatePending;
}

// The field order is shared with readFromPacket, and the sizes add up to stateBytes: 2 + 1 + 1 + 4
// + 12 + 4 + 4 + 4 + 4 = 36. A change here needs the same change in the reader and the constant.
void Emitter::writeState(ByteWriter& out) const {
    out.writeU16(emitterType);
    out.writeU8(attachKind);
    // One byte carries the mesh, with 255 standing for no mesh. Index 7 is sent as 7, while -1 and
    // 300 are both sent as 255, which the reader turns back into -1.
    out.writeU8(meshIndex < 0 || meshIndex > 255 ? 255 : static_cast<uint8_t>(meshIndex));
    out.writeI32(attachedId);
    out.writeF32(position.x);
    out.writeF32(position.y);
    out.writeF32(position.z);
    for (int i = 0; i < 4; i++)
        out.writeU8(colour[i]);
    out.writeI32(aimDynamicId);
    out.writeF32(aimRange);
    out.writeF32(scale);
}

void Emitter::writeState(unsigned char* out) const {
    ByteWriter writer;
    writeState(writer);
    copyOut(writer, out);
}

void Emitter::addToCreationPacket(unsigned char* out) const {
    ByteWriter writer;
    writer.writeU32(id);
    // An age is sent instead of a time, so the client can place the start on its own clock.
    writer.writeU32(simulationNowMS32() - creationTime);
    writeState(writer);
    copyOut(writer, out);
}

void Emitter::addToUpdatePacket(unsigned char* out) {
    writeState(out);
    // Each call uses up one of the passes a change is owed, so it should run once per pass; the
    // count stops at zero.
    pendingUpdates = std::max(0, pendingUpdates - 1);
}

void Emitter::readFromPacket(unsigned char const* in) {
    ByteReader reader(in, stateBytes);
    readFromPacket(reader);
}

bool Emitter::readFromPacket(ByteReader& in) {
    // The whole state is checked before the first field is assigned, so a short packet can't leave
    // the emitter half updated.
    if (!in.has(stateBytes)) {
        in.fail();
        return false;
    }
    unsigned short type = in.readU16();
    // A different type starts emission afresh, as the old clock's due time belongs to the previous
    // type. Repeated updates with the same type leave the clock running.
    if (type != emitterType)
        emissionClock = EmitterClock();
    emitterType = type;
    uint8_t kind = in.readU8();
    // An unknown attachment kind is treated as a world placement, so the field always holds a
    // valid AttachKind.
    attachKind = kind < 4 ? kind : static_cast<uint8_t>(attachWorld);
    uint8_t mesh = in.readU8();
    meshIndex = mesh == 255 ? -1 : mesh;
    attachedId = in.readI32();
    glm::vec3 where;
    where.x = in.readF32();
    where.y = in.readF32();
    where.z = in.readF32();
    position = finiteEmitterVector(where) ? where : glm::vec3(0.0f);
    for (int i = 0; i < 4; i++)
        colour[i] = in.readU8();
    aimDynamicId = in.readI32();
    float range = in.readF32();
    aimRange = std::isfinite(range) ? range : 0.0f;
    float received = in.readF32();
    // The finiteness test comes before the clamp because std::clamp would let NaN through.
    scale = std::clamp(std::isfinite(received) ? received : 1.0f, 0.2f, 5.0f);
    return true;
}

std::shared_ptr<Emitter> Emitter::readCreationRecord(ByteReader& in, uint32_t& id, int64_t clientTick) {
    // This check covers the 8 bytes of id and age as well as the state, so the nested
    // readFromPacket can't run short and its result isn't needed.
    if (!in.has(creationBytes)) {
        in.fail();
        return nullptr;
    }
    id = in.readU32();
    uint32_t age = in.readU32();
    auto emitter = std::make_shared<Emitter>(0, glm::vec3(0.0f));
    emitter->id = id;
    emitter->readFromPacket(in);
    // For example, an age of 1500 at client tick 10000 gives a start time of 8500. The age is
    // widened to 64 bits first, so the result may be negative without wrapping.
    emitter->startTime = clientTick - static_cast<int64_t>(age);
    return emitter;
}

// Marks the emitter as changed even when the type is the same, unlike setColor and setScale.
void Emitter::setType(unsigned short type) {
    emitterType = type;
    markChanged();
}

void Emitter::setColor(glm::u8vec4 const& value) {
    if (value == colour)
        return;
    colour = value;
    markChanged();
}

void Emitter::setScale(float value) {
    if (std::isnan(value))
        return;
    float clamped = std::clamp(value, 0.2f, 5.0f);
    // Compared after clamping, so setting 7 on an emitter already at 5 sends nothing. Infinity
    // clamps to the limit on its side.
    if (clamped == scale)
        return;
    scale = clamped;
    markChanged();
}

void Emitter::aimWith(std::shared_ptr<Dynamic> const& dynamic, float range) {
    if (dynamic) {
        // Only the id is stored, so aiming doesn't keep the dynamic alive.
        aimDynamicId = static_cast<int32_t>(dynamic->getID());
        aimRange = std::isfinite(range) ? range : 0.0f;
    } else {
        aimDynamicId = -1;
        aimRange = 0.0f;
    }
    markChanged();
}

void Emitter::setPosition(glm::vec3 const& value) {
    attachKind = attachWorld;
    // A vector that isn't finite leaves the old numbers in place, while the placement itself still
    // changes. The attach methods do the same.
    if (finiteEmitterVector(value))
        position = value;
    attachedDynamic.reset();
    vehicle.reset();
    brickId = 0xffffffffu;
    attachedId = 0;
    meshIndex = -1;
    markChanged();
}

void Emitter::attachToDynamic(std::shared_ptr<Dynamic> const& dynamic, int mesh, glm::vec3 const& offset) {
    if (!dynamic) {
        error("Emitter::attachToDynamic: no dynamic to attach to, emitter=" + std::to_string(id));
        return;
    }
    attachKind = attachDynamic;
    if (finiteEmitterVector(offset))
        position = offset;
    // Held weakly: the attachment doesn't extend the dynamic's life. The other kinds' links are
    // cleared so that only one target remains.
    attachedDynamic = dynamic;
    vehicle.reset();
    attachedId = static_cast<int32_t>(dynamic->getID());
    meshIndex = mesh;
    brickId = 0xffffffffu;
    markChanged();
}

void Emitter::attachToBrick(unsigned brick, glm::vec3 const& where) {
    attachKind = attachBrick;
    // A brick placement stores a world position, so getPosition returns it without looking up the
    // brick.
    if (finiteEmitterVector(where))
        position = where;
    attachedDynamic.reset();
    vehicle.reset();
    brickId = brick;
    attachedId = 0;
    meshIndex = -1;
    markChanged();
}

void Emitter::attachToVehicle(std::shared_ptr<VehicleAnchor> const& target, glm::vec3 const& offset) {
    if (!target) {
        error("Emitter::attachToVehicle: no vehicle to attach to, emitter=" + std::to_string(id));
        return;
    }
    attachKind = attachVehicle;
    if (finiteEmitterVector(offset))
        position = offset;
    attachedDynamic.reset();
    vehicle = target;
    attachedId = static_cast<int32_t>(target->getID());
    brickId = 0xffffffffu;
    meshIndex = -1;
    markChanged();
}

// Moves the offset through the body's rotation and translation: an offset of (0, 2, 0) on an
// unrotated body at (10, 0, 0) gives (10, 2, 0). Locking keeps the target alive during the
// calculation. If the target or its body is gone, the bare offset is returned; meshIndex plays no
// part.
glm::vec3 Emitter::getPosition() const {
    if (attachKind == attachDynamic) {
        if (auto target = attachedDynamic.lock(); target && target->getBody())
            return toGlm(target->getBody()->getWorldTransform() * toBullet(position));
    } else if (attachKind == attachVehicle) {
        if (auto target = vehicle.lock(); target && target->getBody())
            return toGlm(target->getBody()->getWorldTransform() * toBullet(position));
    }
    return position;
}

} // namespace qvl::simulation
