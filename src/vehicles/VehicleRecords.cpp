/*
 * Writes and reads the network records of a vehicle: a creation record with its build and current
 * state, then update records with its motion, wheels and animations. requiresNetUpdate says when
 * an update is due, the size getters give the room it needs, and addToUpdatePacket writes it and
 * restarts the timing. On the receiving side readCreationBytes and readUpdateBytes check the
 * length first, since readCreation and readUpdate run over the bytes unchecked. Writers, readers
 * and size methods share one byte layout, so a changed field must change in all of them. Paint and
 * brick packets are built separately as strings.
 */
#include <algorithm>
#include <cmath>
#include <cstring>

#include "bricks/BrickRecord.h"
#include "core/ByteReader.h"
#include "core/Logger.h"
#include "core/ProtocolIds.h"
#include "graphics/ModelInstance.h"
#include "simulation/BulletGlm.h"
#include "simulation/PhysicsBody.h"
#include "simulation/Quantization.h"
#include "simulation/SimClock.h"
#include "vehicles/Vehicle.h"

namespace qvl::vehicles {

namespace {

// Adds up the fields addToCreationPacket writes before the wheels, so it is also the offset of the
// wheel count byte; a field added there moves it.
constexpr unsigned creationFixedBytes = 118; // everything before the wheel count
constexpr unsigned updateFixedBytes = 26;    // everything before the wheels
// The least spacing of update records, at most 40 a second; the next value is the time after which
// even a sleeping vehicle is due.
constexpr uint32_t movingUpdateMs = 25;
constexpr uint32_t restingUpdateMs = 1500;
constexpr size_t bricksPerPacket = 59;
constexpr size_t maxLoops = 32;
// Each change of the animations goes into this many update records: a client needs only one.
constexpr int32_t animationResends = 4;

// A cursor over a record whose room the caller made sure of.
class RecordOut {
public:
    explicit RecordOut(unsigned char* at) : at(at) {}
    void u8(uint8_t value) { *at++ = value; }
    void u16(uint16_t value) { put(&value, 2); }
    void u32(uint32_t value) { put(&value, 4); }
    void i32(int32_t value) { put(&value, 4); }
    void f32(float value) { put(&value, 4); }
    void vec3(glm::vec3 const& value) {
        f32(value.x);
        f32(value.y);
        f32(value.z);
    }
    void position(glm::vec3 const& value) {
        simulation::addPosition(at, value);
        at += 8;
    }
    void rotation(glm::quat const& value) {
        simulation::addQuaternion(at, value);
        at += 4;
    }

private:
    void put(void const* value, size_t size) {
        // Little-endian hosts only, as every record writer of the game.
        std::memcpy(at, value, size);
        at += size;
    }
    unsigned char* at;
};

class RecordIn {
public:
    explicit RecordIn(unsigned char const* at) : at(at) {}
    uint8_t u8() { return *at++; }
    uint16_t u16() { return take<uint16_t>(); }
    uint32_t u32() { return take<uint32_t>(); }
    int32_t i32() { return take<int32_t>(); }
    float f32() { return take<float>(); }
    // A float that is not finite becomes `fallback`; `replaced` says one was.
    float f32(float fallback, bool& replaced) {
        float value = f32();
        if (std::isfinite(value))
            return value;
        // Set here but not cleared, so one flag can gather the result of a whole record.
        replaced = true;
        return fallback;
    }
    glm::vec3 vec3(glm::vec3 const& fallback, bool& replaced) {
        // Each component falls back alone: a NaN y still keeps the x and z that were read.
        glm::vec3 value;
        value.x = f32(fallback.x, replaced);
        value.y = f32(fallback.y, replaced);
        value.z = f32(fallback.z, replaced);
        return value;
    }
    glm::vec3 position() {
        glm::vec3 value;
        simulation::getPosition(at, value);
        at += 8;
        return value;
    }
    glm::quat rotation() {
        glm::quat value;
        simulation::getQuaternion(at, value);
        at += 4;
        return value;
    }

private:
    template <typename T>
    T take() {
        T value;
        // Fields lie unaligned in the record, so they are copied out and not read through a cast
        // pointer.
        std::memcpy(&value, at, sizeof(T));
        at += sizeof(T);
        return value;
    }
    unsigned char const* at;
};

// The nearest integer (halves away from zero) clamped to the range; not finite gives 0, so no
// float-to-integer conversion is ever undefined.
int quantise(float value, float scale, int low, int high) {
    if (!std::isfinite(value))
        return 0;
    // Clamped while still a double, as casting a value beyond the range of int is undefined. With
    // scale 40 and limits of 127 either way, 0.5 gives 20 and 5.0 gives 127.
    double scaled = std::round(static_cast<double>(value) * scale);
    return static_cast<int>(std::clamp(scaled, static_cast<double>(low), static_cast<double>(high)));
}

} // namespace

void Vehicle::requestDestruction() {
    if (ownedBody)
        ownedBody->clearOwner();
}

bool Vehicle::requiresNetUpdate() {
    // Cleared first so that the early returns below leave no stale answer.
    updatePending = false;
    if (!body)
        return false;
    // Unsigned subtraction stays right when the 32-bit clock wraps: from 4294967290 to 4 is 10 ms.
    uint32_t const since = simulation::simulationNowMS32() - lastUpdateTime;
    if (since < movingUpdateMs)
        return false;
    int activation = body->getActivationState();
    // An awake body is due as soon as the least spacing has passed. A sleeping one is due only for
    // a change, for animation resends still left, or after more than 1500 ms: at 600 ms with
    // nothing to tell it stays silent.
    bool due = (activation != ISLAND_SLEEPING && activation != DISABLE_SIMULATION) || needsUpdate ||
               loopResendCount > 0 || oneShotResendCount > 0 || since > restingUpdateMs;
    updatePending = due;
    return due;
}

// 121 is the fixed part plus the three count bytes of wheels, seats and loops. Four wheels, two
// seats and one loop take 121 + 96 + 32 + 1 = 250 bytes.
unsigned Vehicle::getCreationPacketBytes() const {
    return 121 + 24 * static_cast<unsigned>(wheels.size() & 0xff) + 16 * static_cast<unsigned>(seats.size() & 0xff) +
           static_cast<unsigned>(loopList.size() & 0xff);
}

// 29 is the 26 bytes before the wheels plus the one-shot's id, its counter and the loop count:
// four wheels and one loop take 42 bytes.
unsigned Vehicle::getUpdatePacketBytes() const {
    return 29 + 3 * static_cast<unsigned>(wheels.size() & 0xff) + static_cast<unsigned>(loopList.size() & 0xff);
}

// Without a body it returns false and leaves `out` untouched.
bool Vehicle::getNetRelevancePosition(glm::vec3& out) const {
    if (!body)
        return false;
    out = simulation::toGlm(body->getWorldTransform().getOrigin());
    return true;
}

// Works on a finished update record, whose first byte is the interval. The product is taken in 64
// bits and stops at 255: 40 times 3 gives 120, 100 times 3 gives 255.
void Vehicle::scaleUpdateInterval(unsigned char* record, unsigned factor) const {
    record[0] = static_cast<unsigned char>(std::min<uint64_t>(255, static_cast<uint64_t>(record[0]) * factor));
}

// The bits must match readFlags: a standing vehicle whose headlight exists and is on gives 1 + 2 +
// 16 = 19.
unsigned char Vehicle::getFlags() const {
    return static_cast<unsigned char>((headlight.hasLight ? 1 : 0) | (headlightOn ? 2 : 0) | (flight.on ? 4 : 0) |
                                      (rowing.on ? 8 : 0) | (standing ? 16 : 0));
}

// The low four bits go to netFlags and leave the headlight, flight and rowing members as they are;
// only standing is written straight back.
void Vehicle::readFlags(unsigned char flags) {
    for (int bit = 0; bit < 4; bit++)
        netFlags[bit] = (flags >> bit) & 1;
    standing = (flags & 16) != 0;
}

void Vehicle::addToCreationPacket(unsigned char* out) const {
    RecordOut record(out);
    record.u32(getID());
    glm::vec3 position(0.0f);
    glm::quat rotation(1.0f, 0.0f, 0.0f, 0.0f);
    // Without a body the record carries the origin and the identity rotation set above, so its
    // length stays the same.
    if (body) {
        position = simulation::toGlm(body->getWorldTransform().getOrigin());
        rotation = simulation::toGlm(body->getWorldTransform().getRotation());
    }
    record.position(position);
    record.rotation(rotation);
    record.vec3(brickOffset);
    record.vec3(forwardAxis);
    record.vec3(seatPosition);
    record.f32(exitHeight);
    record.u16(static_cast<uint16_t>(bricks.size()));
    record.i32(driverId);
    record.u16(dirtEmitterType);
    record.i32(modelTypeId);
    record.i32(wheelModelTypeId);
    record.vec3(boxHalfExtents);
    record.vec3(boxOffset);
    record.vec3(frontCentre);
    // Paint is rounded to bytes here: 0.5 becomes 128 and is read back as about 0.502.
    for (int channel = 0; channel < 4; channel++)
        record.u8(static_cast<uint8_t>(quantise(paintColor[channel], 255.0f, 0, 255)));
    record.u8(steeringAnimationId);
    record.f32(steeringAnimationAngle);
    record.u8(getFlags());
    record.u8(static_cast<uint8_t>(wheels.size()));
    for (auto const& wheel : wheels) {
        record.vec3(wheel.connectionPoint);
        record.f32(wheel.radius);
        record.f32(wheel.width);
        record.f32(wheel.suspensionLength);
    }
    record.u8(static_cast<uint8_t>(seats.size()));
    for (auto const& seat : seats) {
        record.vec3(seat.position);
        record.i32(seat.occupantId);
    }
    record.u8(static_cast<uint8_t>(loopList.size()));
    for (size_t loop = 0; loop < (loopList.size() & 0xff); loop++)
        record.u8(loopList[loop]);
}

// Writing also spends state: it restarts the interval, clears needsUpdate and uses up a resend of
// each animation kind that has one left. A second call for the same moment counts as another
// record.
void Vehicle::addToUpdatePacket(unsigned char* out) {
    RecordOut record(out);
    uint32_t now = simulation::simulationNowMS32();
    // After a record of a sleeping body the copies' newest snapshot is up to a refresh old: the
    // time since it is no spacing between states to blend over (the copies would schedule a
    // woken car's first move that far ahead and trail it), so the copies are told to show it now.
    bool asleep = body && body->getActivationState() == ISLAND_SLEEPING;
    // Uses the time and the sleep flag of the previous record, so it must come before both are
    // overwritten below.
    uint32_t interval = lastRecordAsleep ? 255 : std::min<uint32_t>(now - lastUpdateTime, 255);
    record.u8(static_cast<uint8_t>(interval));
    lastUpdateTime = now;
    lastRecordAsleep = asleep;
    glm::vec3 position(0.0f), velocity(0.0f);
    glm::quat rotation(1.0f, 0.0f, 0.0f, 0.0f);
    if (body) {
        position = simulation::toGlm(body->getWorldTransform().getOrigin());
        rotation = simulation::toGlm(body->getWorldTransform().getRotation());
        velocity = simulation::toGlm(body->getLinearVelocity());
    }
    record.position(position);
    record.rotation(rotation);
    record.vec3(velocity);
    record.u8(getFlags());
    needsUpdate = false;
    for (auto const& wheel : wheels) {
        // Steps of 1/40, so the byte reaches 3.175 either way; -0.5 becomes -20 and travels as
        // 236.
        record.u8(static_cast<uint8_t>(static_cast<int8_t>(quantise(wheel.steerNow, 40.0f, -127, 127))));
        // Steps of 1/25 up to 10.2; a negative length becomes 0.
        record.u8(static_cast<uint8_t>(quantise(wheel.suspensionNow, 25.0f, 0, 255)));
        record.u8(static_cast<uint8_t>((wheel.inContact ? 1 : 0) | (wheel.skidding ? 2 : 0)));
    }
    if (oneShotResendCount > 0 && oneShotId >= 0) {
        record.u8(static_cast<uint8_t>(oneShotId & 0xff));
        oneShotResendCount--;
    } else {
        // 255 stands for no one-shot, which is why playOneShot takes ids only up to 254.
        record.u8(255);
    }
    record.u8(oneShotCounter);
    // The whole loop list follows in every record; this count only keeps records coming while a
    // change is fresh.
    if (loopResendCount > 0)
        loopResendCount--;
    record.u8(static_cast<uint8_t>(loopList.size()));
    for (size_t loop = 0; loop < (loopList.size() & 0xff); loop++)
        record.u8(loopList[loop]);
}

// Gives the record's length, or 0 when it is cut short. Each count byte is checked to lie inside
// before it is read, as it decides where the next one is: with four wheels the seat count is at
// byte 215, with two seats the loop count is at 248, and one loop makes 250 bytes.
unsigned Vehicle::readCreationBytes(unsigned char const* data, size_t available) {
    if (available <= creationFixedBytes)
        return 0;
    size_t wheelCount = data[creationFixedBytes];
    size_t seatCountAt = 119 + 24 * wheelCount;
    if (120 + 24 * wheelCount > available)
        return 0;
    size_t seatCount = data[seatCountAt];
    size_t loopCountAt = 120 + 24 * wheelCount + 16 * seatCount;
    if (loopCountAt + 1 > available)
        return 0;
    size_t total = loopCountAt + 1 + data[loopCountAt];
    if (total > available)
        return 0;
    return static_cast<unsigned>(total);
}

// An update carries no wheel count, so the length rests on the wheels that readCreation made, and
// a creation record has to be read first. With four wheels the loop count is at byte 40.
unsigned Vehicle::readUpdateBytes(unsigned char const* data, size_t available) const {
    size_t wheelBytes = 3 * wheels.size();
    if (29 + wheelBytes > available)
        return 0;
    size_t total = 29 + wheelBytes + data[28 + wheelBytes];
    if (total > available)
        return 0;
    return static_cast<unsigned>(total);
}

void Vehicle::readCreation(unsigned char const* data) {
    RecordIn record(data);
    bool replaced = false;
    record.u32(); // the id, which the registry has set already
    glm::vec3 position = record.position();
    glm::quat rotation = record.rotation();
    brickOffset = record.vec3(glm::vec3(0.0f), replaced);
    forwardAxis = record.vec3(glm::vec3(0.0f, 0.0f, 1.0f), replaced);
    seatPosition = record.vec3(glm::vec3(0.0f), replaced);
    exitHeight = record.f32(1.0f, replaced);
    brickCount = record.u16();
    driverId = record.i32();
    dirtEmitterType = record.u16();
    modelTypeId = record.i32();
    wheelModelTypeId = record.i32();
    boxHalfExtents = record.vec3(glm::vec3(1.0f), replaced);
    boxOffset = record.vec3(glm::vec3(0.0f), replaced);
    frontCentre = record.vec3(glm::vec3(0.0f), replaced);
    for (int channel = 0; channel < 4; channel++)
        paintColor[channel] = record.u8() / 255.0f;
    steeringAnimationId = record.u8();
    steeringAnimationAngle = record.f32(0.0f, replaced);
    readFlags(record.u8());
    size_t wheelCount = record.u8();
    wheels.resize(wheelCount);
    VehicleWheel const defaults;
    for (auto& wheel : wheels) {
        wheel.connectionPoint = record.vec3(glm::vec3(0.0f), replaced);
        wheel.radius = record.f32(defaults.radius, replaced);
        wheel.width = record.f32(defaults.width, replaced);
        wheel.suspensionLength = record.f32(defaults.suspensionLength, replaced);
        // No update has come yet, so the wheel starts at its full suspension length.
        wheel.suspensionNow = wheel.suspensionLength;
    }
    size_t seatCount = record.u8();
    seats.resize(seatCount);
    for (auto& seat : seats) {
        seat.position = record.vec3(glm::vec3(0.0f), replaced);
        seat.occupantId = record.i32();
    }
    size_t loopCount = record.u8();
    loopList.resize(loopCount);
    for (auto& loop : loopList)
        loop = record.u8();
    // One message serves the whole record, however many numbers were replaced.
    if (replaced)
        error("Vehicle " + std::to_string(getID()) +
              ": its creation record held numbers that are not finite; "
              "their defaults were taken");
    // This snapshot has no earlier one to be spaced from, so its interval is 0. The drawn
    // transform is set as well, so the vehicle has a place before the first update.
    interpolator.addSnapshot(position, rotation, 4, 0);
    drawnPosition = position;
    drawnRotation = rotation;
    hasDrawnTransform = true;
}

void Vehicle::readUpdate(unsigned char const* data, float bufferTarget) {
    RecordIn record(data);
    unsigned interval = record.u8();
    glm::vec3 position = record.position();
    glm::quat rotation = record.rotation();
    interpolator.addSnapshot(position, rotation, bufferTarget, interval);
    glm::vec3 velocity;
    velocity.x = record.f32();
    velocity.y = record.f32();
    velocity.z = record.f32();
    // One component that is not finite drops the whole velocity, not just its own axis.
    netVelocity = std::isfinite(velocity.x) && std::isfinite(velocity.y) && std::isfinite(velocity.z) ? velocity
                                                                                                      : glm::vec3(0.0f);
    readFlags(record.u8());
    for (auto& wheel : wheels) {
        // The cast to a signed byte brings the sign back: 236 is -20 again, which gives -0.5.
        wheel.steerNow = static_cast<int8_t>(record.u8()) / 40.0f;
        wheel.suspensionNow = record.u8() / 25.0f;
        uint8_t bits = record.u8();
        wheel.inContact = bits & 1;
        wheel.skidding = (bits & 2) != 0;
    }
    uint8_t shotId = record.u8();
    uint8_t shotCounter = record.u8();
    // Every record of one start carries the same counter: it plays once.
    if (shotId != 255 && shotCounter != oneShotCounter) {
        // Remembered so that the resends of this start are passed over; the same animation started
        // again comes with a new counter and plays.
        oneShotCounter = shotCounter;
        oneShotId = shotId;
        if (bodyModel)
            bodyModel->playAnimation(shotId, false);
    }
    std::vector<uint8_t> loops(record.u8());
    for (auto& loop : loops)
        loop = record.u8();
    syncLoops(loops);
}

// Silently refuses ids outside 0 to 254, a list already holding 32 loops, and a loop that is
// already running.
void Vehicle::startLoop(int id) {
    if (id < 0 || id > 254 || loopList.size() >= maxLoops ||
        std::find(loopList.begin(), loopList.end(), static_cast<uint8_t>(id)) != loopList.end())
        return;
    loopList.push_back(static_cast<uint8_t>(id));
    loopResendCount = animationResends;
    needsUpdate = true;
}

// A negative id stops every loop. When nothing was removed no resends are spent.
void Vehicle::stopLoop(int id) {
    size_t before = loopList.size();
    if (id < 0)
        loopList.clear();
    else
        std::erase_if(loopList, [&](uint8_t loop) { return loop == id; });
    if (loopList.size() == before)
        return;
    loopResendCount = animationResends;
    needsUpdate = true;
}

// The counter, not the id, marks a new start, so the same id played twice counts as two. A start
// made while another is being resent takes its place in the records.
void Vehicle::playOneShot(int id) {
    if (id < 0 || id > 254)
        return;
    oneShotCounter++;
    oneShotId = id;
    oneShotResendCount = animationResends;
    needsUpdate = true;
}

// Both comparisons need the old list, so it is replaced last: going from loops 1, 2 to 2, 3 starts
// 3, stops 1 and lets 2 run on undisturbed. Without a model only the list changes.
void Vehicle::syncLoops(std::vector<uint8_t> const& ids) {
    if (bodyModel) {
        for (uint8_t id : ids)
            if (std::find(loopList.begin(), loopList.end(), id) == loopList.end())
                bodyModel->playAnimation(id, true);
        for (uint8_t id : loopList)
            if (std::find(ids.begin(), ids.end(), id) == ids.end())
                bodyModel->stopAnimation(id);
    }
    loopList = ids;
}

// Carries the colour as four full floats, where the creation record rounds each channel to a byte.
std::string Vehicle::makePaintPacket() const {
    ByteWriter out;
    out.writeU8(wireId(ServerPacketId::meshAppearance));
    out.writeU8(static_cast<uint8_t>(simulation::SimObjectType::vehicle));
    out.writeU32(getID());
    out.writeU8(0);
    for (int channel = 0; channel < 4; channel++)
        out.writeF32(paintColor[channel]);
    return out.take();
}

// Each packet names its first index and its count: 130 bricks give packets of 59, 59 and 12,
// starting at 0, 59 and 118. The list stops at 65535 bricks because both numbers are 16 bits wide;
// no bricks give no packets.
std::vector<std::string> Vehicle::makeBrickPackets() const {
    std::vector<std::string> packets;
    size_t count = std::min(bricks.size(), static_cast<size_t>(0xffff));
    for (size_t first = 0; first < count; first += bricksPerPacket) {
        size_t n = std::min(bricksPerPacket, count - first);
        ByteWriter out;
        out.writeU8(wireId(ServerPacketId::vehicleBricks));
        out.writeU32(getID());
        out.writeU16(static_cast<uint16_t>(first));
        out.writeU16(static_cast<uint16_t>(n));
        for (size_t index = first; index < first + n; index++)
            bricks::BrickRecord::write(bricks[index], out);
        packets.push_back(out.take());
    }
    return packets;
}

std::string Vehicle::makeBricksBrokenPacket(uint16_t countBefore, std::vector<uint16_t> const& indices,
                                            glm::vec3 const& centre, float strength) const {
    ByteWriter out;
    out.writeU8(wireId(ServerPacketId::vehicleBricksBroken));
    out.writeU32(getID());
    out.writeU16(countBefore);
    // Indices past the first 65535 are left out, so the 16-bit count matches the entries that
    // follow.
    size_t count = std::min(indices.size(), static_cast<size_t>(0xffff));
    out.writeU16(static_cast<uint16_t>(count));
    out.writeF32(centre.x);
    out.writeF32(centre.y);
    out.writeF32(centre.z);
    out.writeF32(strength);
    for (size_t index = 0; index < count; index++)
        out.writeU16(indices[index]);
    return out.take();
}

} // namespace qvl::vehicles
