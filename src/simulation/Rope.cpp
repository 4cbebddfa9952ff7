/*
 * Keeps a rope's state, moves it over the wire as one fixed-order record, and turns it into a
 * constraint between two bodies. Setters and readFromPacket change plain fields and mark the
 * physics dirty where the constraint depends on them; updatePhysics later resolves target ids to
 * objects and builds, refreshes or drops the constraint. Setters also start a count of sends,
 * which addToUpdatePacket runs down. Objects are held weakly, so an end can lose its target at any
 * time, and the queries lock the handle each time they need it.
 */
#include "simulation/Rope.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/ByteReader.h"
#include "core/Logger.h"
#include "simulation/BrickAnchors.h"
#include "simulation/BulletGlm.h"
#include "simulation/Dynamic.h"
#include "simulation/PhysicsWorld.h"
#include "simulation/RopeConstraint.h"
#include "simulation/VehicleAnchor.h"

namespace qvl::simulation {

namespace {

// Each change sets the send counter to this value and does not add to it: a change made with two
// sends left brings it back to four, not six.
constexpr int sendsPerChange = 4;

bool finite3(glm::vec3 const& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

void writeVec3(ByteWriter& out, glm::vec3 const& v) {
    for (int i = 0; i < 3; i++)
        out.writeF32(v[i]);
}

glm::vec3 readVec3(ByteReader& in) {
    glm::vec3 v;
    for (int i = 0; i < 3; i++)
        v[i] = in.readF32();
    return v;
}

btVector3 pivot(glm::vec3 const& v) { return btVector3(v.x, v.y, v.z); }

// Writes fields in the order readFromPacket reads them. Each end takes 1 + 4 + 12 + 4 + 12 = 33
// bytes, so the two take 66; length, width, links and colour add 13, which puts the bend count at
// byte 79 and the first bend at 80. A field added here must also move those offsets and
// stateBytesWithoutBends.
std::string stateBytes(Rope const& rope) {
    ByteWriter out;
    for (RopeEnd const& end : rope.ends) {
        out.writeU8(end.kind);
        out.writeU32(end.targetId);
        writeVec3(out, end.offset);
        out.writeI32(end.drawnOnId);
        writeVec3(out, end.drawnOffset);
    }
    out.writeF32(rope.length);
    out.writeF32(rope.width);
    out.writeU8(rope.links);
    for (int i = 0; i < 4; i++)
        out.writeU8(rope.color[i]);
    size_t count = std::min(rope.bends.size(), Rope::maxBends);
    out.writeU8(static_cast<uint8_t>(count));
    for (size_t i = 0; i < count; i++)
        writeVec3(out, rope.bends[i]);
    return out.take();
}

} // namespace

Rope::Rope(std::shared_ptr<PhysicsWorld> world) : world(std::move(world)) {}

Rope::~Rope() { dropConstraint(); }

// Lets go of the constraint and the objects but leaves kind and targetId, so the state record
// still names what the ends were tied to.
void Rope::requestDestruction() {
    dropConstraint();
    for (RopeEnd& end : ends) {
        end.dynamic.reset();
        end.vehicle.reset();
        end.drawnOn.reset();
    }
}

// Only addToUpdatePacket lowers the counter, so asking more than once uses up no send.
bool Rope::requiresNetUpdate() {
    updatePending = pendingUpdates > 0;
    return updatePending;
}

void Rope::onCreation() {}

unsigned Rope::getCreationPacketBytes() const { return 4 + getUpdatePacketBytes(); }

// Three bends give 80 + 36 = 116 bytes. The cap on the count matches the one in stateBytes, since
// writeState copies whatever stateBytes made into a buffer of this size.
unsigned Rope::getUpdatePacketBytes() const {
    return stateBytesWithoutBends + bytesPerBend * static_cast<unsigned>(std::min(bends.size(), maxBends));
}

void Rope::addToCreationPacket(unsigned char* out) const {
    uint32_t ropeId = getID();
    // The id goes out lowest byte first: 0x01020304 becomes 04 03 02 01.
    for (int i = 0; i < 4; i++)
        out[i] = static_cast<unsigned char>(ropeId >> (8 * i));
    writeState(out + 4);
}

void Rope::addToUpdatePacket(unsigned char* out) {
    writeState(out);
    if (pendingUpdates > 0)
        pendingUpdates--;
}

void Rope::writeState(unsigned char* out) const {
    std::string bytes = stateBytes(*this);
    std::memcpy(out, bytes.data(), bytes.size());
}

void Rope::markChanged(bool physics) {
    pendingUpdates = sendsPerChange;
    if (physics)
        physicsDirty = true;
}

// Setters refuse an end other than 0 or 1 through the null returned here, whereas the const
// queries mask with `end & 1`, so there 2 means end 0.
RopeEnd* Rope::endAt(int end) {
    if (end != 0 && end != 1) {
        error("Rope end " + std::to_string(end) + " is neither 0 nor 1");
        return nullptr;
    }
    return &ends[end];
}

void Rope::changed() { markChanged(true); }

void Rope::tieToPoint(int end, glm::vec3 const& point) {
    RopeEnd* target = endAt(end);
    if (!target || !finite3(point))
        return;
    // Tying replaces kind, id, offset and handles together, so no handle of the former target
    // outlives the change. What the end is drawn on is a separate setting and stays.
    target->kind = RopeEnd::kindPoint;
    target->targetId = 0xffffffffu;
    target->offset = point;
    target->dynamic.reset();
    target->vehicle.reset();
    markChanged(true);
}

void Rope::tieToDynamic(int end, std::shared_ptr<Dynamic> const& dynamic, glm::vec3 const& offset) {
    RopeEnd* target = endAt(end);
    if (!target || !dynamic || !finite3(offset))
        return;
    target->kind = RopeEnd::kindDynamic;
    target->targetId = dynamic->getID();
    target->offset = offset;
    target->dynamic = dynamic;
    target->vehicle.reset();
    markChanged(true);
}

void Rope::tieToBrick(int end, unsigned brickId, glm::vec3 const& position) {
    RopeEnd* target = endAt(end);
    if (!target || !finite3(position))
        return;
    // No object handle is kept for a brick: its position is a world point to the physics, and the
    // id serves isAnchorGone.
    target->kind = RopeEnd::kindBrick;
    target->targetId = brickId;
    target->offset = position;
    target->dynamic.reset();
    target->vehicle.reset();
    markChanged(true);
}

void Rope::tieToVehicle(int end, std::shared_ptr<VehicleAnchor> const& vehicle, glm::vec3 const& offset) {
    RopeEnd* target = endAt(end);
    if (!target || !vehicle || !finite3(offset))
        return;
    target->kind = RopeEnd::kindVehicle;
    target->targetId = vehicle->getID();
    target->offset = offset;
    target->vehicle = vehicle;
    target->dynamic.reset();
    markChanged(true);
}

// A null dynamic clears the setting, and its offset is then ignored. The constraint never reads
// these fields, so the change is sent without marking the physics dirty.
void Rope::drawOn(int end, std::shared_ptr<Dynamic> const& dynamic, glm::vec3 const& offset) {
    RopeEnd* target = endAt(end);
    if (!target || (dynamic && !finite3(offset)))
        return;
    target->drawnOnId = dynamic ? static_cast<int32_t>(dynamic->getID()) : -1;
    target->drawnOffset = dynamic ? offset : glm::vec3(0.0f);
    target->drawnOn = dynamic;
    markChanged(false);
}

void Rope::setLength(float value) {
    // NaN has to be stopped here because std::clamp would hand it through; infinity is simply
    // clamped to maxLength.
    if (std::isnan(value))
        return;
    // Clamping comes before the comparison, so asking for 3000 on a rope already at 2000 counts as
    // no change and sends nothing.
    value = std::clamp(value, 0.0f, maxLength);
    if (value == length)
        return;
    length = value;
    markChanged(true);
}

void Rope::setLinks(int value) {
    // The clamp must precede the narrowing: 300 becomes 50, where a cast first would have made it
    // 44.
    links = static_cast<unsigned char>(std::clamp(value, 1, maxLinks));
    markChanged(false);
}

void Rope::setWidth(float value) {
    if (std::isnan(value))
        return;
    width = std::clamp(value, 0.01f, 10.0f);
    markChanged(false);
}

void Rope::setColor(glm::u8vec4 const& value) {
    if (value == color)
        return;
    color = value;
    markChanged(false);
}

void Rope::setBends(std::vector<glm::vec3> const& points) {
    // One point that is not finite refuses the whole list, even if it lies past the eighth;
    // otherwise a list of ten keeps its first eight.
    if (!std::all_of(points.begin(), points.end(), finite3))
        return;
    bends.assign(points.begin(), points.begin() + static_cast<std::ptrdiff_t>(std::min(points.size(), maxBends)));
    markChanged(true);
}

// Gives the world position from the physics body's transform. Point and brick offsets are already
// in the world and are returned as they are; an end whose object or body is gone also gets its raw
// offset.
glm::vec3 Rope::getEnd(int end) const {
    RopeEnd const& e = ends[end & 1];
    if (e.kind == RopeEnd::kindDynamic)
        if (auto dynamic = e.dynamic.lock(); dynamic && dynamic->getBody())
            return toGlm(dynamic->getBody()->getWorldTransform() * pivot(e.offset));
    if (e.kind == RopeEnd::kindVehicle)
        if (auto vehicle = e.vehicle.lock(); vehicle && vehicle->getBody())
            return toGlm(vehicle->getBody()->getWorldTransform() * pivot(e.offset));
    return e.offset;
}

// Measures along the bends: from (0,0,0) over a bend at (0,3,0) to (4,3,0) it gives 3 + 4 = 7,
// where the straight distance is 5.
float Rope::getPathLength() const {
    glm::vec3 a = getEnd(0), b = getEnd(1);
    if (bends.empty())
        return glm::length(b - a);
    float total = glm::length(bends.front() - a) + glm::length(b - bends.back());
    for (size_t i = 1; i < bends.size(); i++)
        total += glm::length(bends[i] - bends[i - 1]);
    return total;
}

// Null means the end has nothing to hold on to now, and updatePhysics then keeps no constraint.
btRigidBody* Rope::getAnchorBody(int end) const {
    RopeEnd const& e = ends[end & 1];
    if (e.kind == RopeEnd::kindDynamic) {
        auto dynamic = e.dynamic.lock();
        return dynamic && dynamic->isInWorld() ? dynamic->getBody() : nullptr;
    }
    if (e.kind == RopeEnd::kindVehicle) {
        auto vehicle = e.vehicle.lock();
        return vehicle ? vehicle->getBody() : nullptr;
    }
    // Points and bricks share Bullet's fixed body, which sits at the origin unrotated, so a world
    // offset works unchanged as the pivot in its frame.
    return &btTypedConstraint::getFixedBody();
}

// A handle that was never resolved counts as expired too, so after readFromPacket the answer is
// meaningful only once updatePhysics has looked the ids up.
bool Rope::isAnchorGone(BrickAnchors const* bricks) const {
    for (RopeEnd const& e : ends) {
        if (e.kind == RopeEnd::kindDynamic && e.dynamic.expired())
            return true;
        if (e.kind == RopeEnd::kindVehicle && e.vehicle.expired())
            return true;
        if (e.kind == RopeEnd::kindBrick && bricks && !bricks->hasBrick(e.targetId))
            return true;
    }
    return false;
}

bool Rope::isDrawable() const {
    for (RopeEnd const& e : ends) {
        if (e.kind == RopeEnd::kindDynamic && e.dynamic.expired())
            return false;
        if (e.kind == RopeEnd::kindVehicle && e.vehicle.expired())
            return false;
        // A drawn-on id without its object makes the rope undrawable, even when the end's own
        // anchor is there.
        if (e.drawnOnId != -1 && e.drawnOn.expired())
            return false;
    }
    return true;
}

// Tries the drawn-on dynamic first, then the tied object, then the raw offset. Dynamics are placed
// by their mesh centre and rotation here, where getEnd uses the body's transform.
glm::vec3 Rope::getDrawnEnd(int end, bool ignoreDrawnOn) const {
    RopeEnd const& e = ends[end & 1];
    if (!ignoreDrawnOn)
        if (auto on = e.drawnOn.lock())
            return on->getMeshCenter(-1) + on->getMeshRotation(-1) * e.drawnOffset;
    if (e.kind == RopeEnd::kindDynamic)
        if (auto dynamic = e.dynamic.lock())
            return dynamic->getMeshCenter(-1) + dynamic->getMeshRotation(-1) * e.offset;
    // The vehicle's drawn frame is its body's until vehicles keep an interpolated one.
    if (e.kind == RopeEnd::kindVehicle)
        if (auto vehicle = e.vehicle.lock(); vehicle && vehicle->getBody())
            return toGlm(vehicle->getBody()->getWorldTransform() * pivot(e.offset));
    return e.offset;
}

unsigned Rope::readStateBytes(unsigned char const* data, unsigned available) {
    if (!data || available < stateBytesWithoutBends)
        return 0;
    // Byte 79 holds the bend count; the size check above makes it readable. Two bends need 80 + 24
    // = 104 bytes.
    unsigned count = data[79];
    if (count > maxBends)
        return 0;
    unsigned size = stateBytesWithoutBends + bytesPerBend * count;
    if (available < size)
        return 0;
    // Positions that are not numbers would reach physics and drawing: refused like a short record.
    ByteReader in(data, size);
    for (int end = 0; end < 2; end++) {
        // Steps over kind and target id (1 + 4 bytes); the later skip of 4 passes the drawn-on id.
        // Length and width are not judged here, as readFromPacket replaces or clamps bad values.
        in.skip(5);
        glm::vec3 offset = readVec3(in);
        in.skip(4);
        glm::vec3 drawnOffset = readVec3(in);
        if (!finite3(offset) || !finite3(drawnOffset))
            return 0;
    }
    in.seek(stateBytesWithoutBends);
    for (unsigned i = 0; i < count; i++)
        if (!finite3(readVec3(in)))
            return 0;
    return in.ok() ? size : 0;
}

// Takes no size, so the caller must have had readStateBytes accept the data first; byte 79 is read
// at once.
void Rope::readFromPacket(unsigned char const* data) {
    ByteReader in(data, stateBytesWithoutBends + bytesPerBend * std::min<unsigned>(data[79], maxBends));
    for (RopeEnd& e : ends) {
        unsigned char kind = in.readU8();
        // An unknown kind becomes a point, so its offset is then taken as a world position.
        e.kind = kind > RopeEnd::kindVehicle ? RopeEnd::kindPoint : kind;
        e.targetId = in.readU32();
        e.offset = readVec3(in);
        e.drawnOnId = in.readI32();
        e.drawnOffset = readVec3(in);
        // A handle of the matching kind is kept even if the id changed; updatePhysics compares the
        // ids and looks the object up again.
        if (e.kind != RopeEnd::kindDynamic)
            e.dynamic.reset();
        if (e.kind != RopeEnd::kindVehicle)
            e.vehicle.reset();
    }
    length = in.readF32();
    width = in.readF32();
    width = std::isfinite(width) ? std::clamp(width, 0.01f, 10.0f) : defaultWidth;
    links = static_cast<unsigned char>(std::clamp<int>(in.readU8(), 1, maxLinks));
    for (int i = 0; i < 4; i++)
        color[i] = in.readU8();
    unsigned count = std::min<unsigned>(in.readU8(), maxBends);
    bends.clear();
    for (unsigned i = 0; i < count; i++)
        bends.push_back(readVec3(in));
    // This has to come before the clamp, which would let NaN through.
    if (!std::isfinite(length))
        length = 0;
    length = std::clamp(length, 0.0f, maxLength);
    // Only the physics is marked; pendingUpdates is untouched, so applying a received record does
    // not queue a send.
    physicsDirty = true;
}

namespace {
// The size of the state record at the reader's cursor, 0 when readStateBytes refuses it.
unsigned peekStateBytes(ByteReader const& reader) {
    // Works on a copy, so the caller's cursor stays at the start of the record.
    ByteReader peek = reader;
    auto rest = peek.readSpan(std::min<size_t>(peek.remaining(), 0xffffffffu));
    return Rope::readStateBytes(rest.data(), static_cast<unsigned>(rest.size()));
}
} // namespace

bool Rope::readRecord(ByteReader& reader) {
    unsigned size = peekStateBytes(reader);
    if (size == 0) {
        error("Rope record of rope " + std::to_string(getID()) + " is too short or malformed");
        // A refused record has no known size, so the reader cannot step over it to whatever
        // follows.
        reader.fail();
        return false;
    }
    readFromPacket(reader.readSpan(size).data());
    return true;
}

// The constraint leaves the world before it is deleted, as the world would otherwise keep a
// dangling pointer. Clearing the member makes a second call harmless.
void Rope::dropConstraint() {
    if (!constraint)
        return;
    if (world)
        world->removeRope(constraint);
    delete constraint;
    constraint = nullptr;
}

void Rope::updatePhysics(simulation::ObjHolder<Dynamic> const* dynamics, FindVehicle const& findVehicle) {
    for (RopeEnd& e : ends) {
        if (e.kind == RopeEnd::kindDynamic && dynamics) {
            auto current = e.dynamic.lock();
            // Looks up again when the object is gone or the id has changed, as after a new record.
            // A failed lookup leaves the handle empty and is tried again next call.
            if (!current || current->getID() != e.targetId) {
                e.dynamic = dynamics->find(e.targetId);
                physicsDirty = true;
            }
        }
        if (e.kind == RopeEnd::kindVehicle && findVehicle) {
            auto current = e.vehicle.lock();
            if (!current || current->getID() != e.targetId) {
                e.vehicle = findVehicle(e.targetId);
                physicsDirty = true;
            }
        }
        if (e.drawnOnId == -1) {
            e.drawnOn.reset();
        } else if (dynamics) {
            auto current = e.drawnOn.lock();
            // Unlike the ends above, a new drawn-on object does not mark the physics dirty.
            if (!current || current->getID() != static_cast<uint32_t>(e.drawnOnId))
                e.drawnOn = dynamics->find(static_cast<uint32_t>(e.drawnOnId));
        }
    }

    btRigidBody* bodyA = getAnchorBody(0);
    btRigidBody* bodyB = getAnchorBody(1);
    // Two ends on the same body have nothing to pull together; this also covers ropes between two
    // points or bricks, which share the fixed body.
    if (!bodyA || !bodyB || bodyA == bodyB) {
        dropConstraint();
        return;
    }
    // A constraint holds its bodies by reference for life, so a different body at either end needs
    // a new one. With the same bodies, it is only refreshed in place when dirty.
    if (constraint && constraint->inWorld && &constraint->getRigidBodyA() == bodyA &&
        &constraint->getRigidBodyB() == bodyB) {
        if (!world || !physicsDirty)
            return;
    } else {
        dropConstraint();
        if (!world)
            return;
        constraint = new RopeConstraint(*bodyA, *bodyB, pivot(ends[0].offset), pivot(ends[1].offset), length);
        world->addRope(constraint);
        physicsDirty = true;
    }
    // Runs for new constraints as well: the constructor takes no bends, so they are filled in
    // here.
    constraint->pivotInA = pivot(ends[0].offset);
    constraint->pivotInB = pivot(ends[1].offset);
    constraint->maxLength = length;
    constraint->bends.clear();
    for (glm::vec3 const& bend : bends)
        constraint->bends.push_back(pivot(bend));
    // A sleeping body would not respond to a shortened or moved rope until something else woke it.
    bodyA->activate(false);
    bodyB->activate(false);
    physicsDirty = false;
}

std::shared_ptr<Rope> readRopeCreation(ByteReader& reader, simulation::ObjHolder<Rope>& holder,
                                       std::shared_ptr<PhysicsWorld> const& world) {
    // The record is checked before the rope is made, so a refused one leaves nothing in the
    // holder. The constraint comes with the first updatePhysics that finds both bodies.
    uint32_t id = reader.readU32();
    unsigned size = reader.ok() ? peekStateBytes(reader) : 0;
    if (size == 0) {
        error("Rope creation record is too short or malformed");
        reader.fail();
        return nullptr;
    }
    auto rope = holder.createWithID(id, world);
    rope->readFromPacket(reader.readSpan(size).data());
    return rope;
}

} // namespace qvl::simulation
