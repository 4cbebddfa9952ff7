/*
 * Ties a fixed physics body to an optional model instance and carries their state from server to
 * client. On the server, setters raise change flags, requiresNetUpdate reports them and
 * addToUpdatePacket writes the record and lowers them. On the client, readStaticCreation builds
 * the object from a full record and readUpdateRecord applies later changes. Both directions share
 * one field order and one pair of flag bits, so a writer and its reader must change together.
 */
#include "simulation/StaticObject.h"

#include <cmath>
#include <cstring>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>

#include "core/ByteReader.h"
#include "core/Logger.h"
#include "graphics/Model.h"
#include "graphics/ModelInstance.h"
#include "simulation/BulletGlm.h"
#include "simulation/DynamicType.h"
#include "simulation/ModelRecords.h"
#include "simulation/PhysicsBody.h"
#include "simulation/PhysicsWorld.h"

namespace qvl::simulation {

namespace {

bool finite4(glm::vec4 const& v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z) && std::isfinite(v.w);
}

// Bit 0 is hidden and bit 1 is colliding: a hidden object that still collides gives 3, a visible
// one that does not gives 0. Both record readers test the same bits.
unsigned char flagsOf(bool hidden, bool colliding) {
    return static_cast<unsigned char>((hidden ? 1 : 0) | (colliding ? 2 : 0));
}

// The creation record's bytes, written once for the size and once for the packet. Meshes past
// index 255 do not fit the record's one-byte index and are left out.
std::string creationRecordBytes(StaticObject const& object) {
    // The fixed part takes 45 bytes: type and id 8, position 12, rotation 16, friction and
    // restitution 8, flags 1. The mesh looks after it vary in length, so the size cannot be a
    // constant. readStaticCreation reads in exactly this order.
    ByteWriter out;
    out.writeU32(object.type->typeID);
    out.writeU32(object.getID());
    btRigidBody const* rigid = object.getBody();
    btTransform const& transform = rigid->getWorldTransform();
    for (int i = 0; i < 3; i++)
        out.writeF32(transform.getOrigin()[i]);
    btQuaternion rotation = transform.getRotation();
    out.writeF32(rotation.x());
    out.writeF32(rotation.y());
    out.writeF32(rotation.z());
    out.writeF32(rotation.w());
    out.writeF32(rigid->getFriction());
    out.writeF32(rigid->getRestitution());
    out.writeU8(flagsOf(object.hidden, object.colliding));

    writeMeshLooks(out, object.modelInstance.get());
    return out.take();
}

// Gives the 6 bytes both appearance packets start with: packet type, object kind and a four-byte
// id. The callers copy exactly 6, so a longer header needs a change there too.
std::string appearanceHeader(unsigned char packetType, uint32_t id) {
    ByteWriter out;
    out.writeU8(packetType);
    out.writeU8(static_cast<uint8_t>(SimObjectType::staticObject));
    out.writeU32(id);
    return out.take();
}

} // namespace

StaticObject::StaticObject(std::shared_ptr<PhysicsWorld> const& world, std::shared_ptr<DynamicType> staticType,
                           btVector3 const& position, btQuaternion const& rotation)
    : type(std::move(staticType)) {
    btTransform transform(rotation, position);
    // Uses the member because staticType has been moved from and is null by now.
    body = type->createBodyStatic(transform);
    // The forced form sets the state even where Bullet's setActivationState would refuse, as it
    // does for a body whose deactivation is disabled.
    body->get()->forceActivationState(ISLAND_SLEEPING);
    body->addTo(world);
    if (type->model) {
        modelInstance = std::make_unique<graphics::ModelInstance>(type->model.get());
        modelInstance->setModelTransform(glm::translate(glm::mat4(1.0f), toGlm(position)) *
                                         glm::mat4_cast(toGlm(rotation)));
    }
}

StaticObject::~StaticObject() {
    // The instance was built on a raw pointer to the type's model, so it goes before this object's
    // hold on the type is released.
    modelInstance.reset();
    // The body leaves the world it was added to.
    body.reset();
    type.reset();
}

// Cannot be done in the constructor, since self is set only after the object exists.
void StaticObject::onCreation() { body->setOwner(self); }

// The object owns the body and the body holds a shared pointer back to the object. Unless that
// circle is broken here, the destructor would not run. The body itself stays in the world until
// then.
void StaticObject::requestDestruction() { body->clearOwner(); }

bool StaticObject::requiresNetUpdate() {
    updatePending = hiddenChanged || collidingChanged || restitutionChanged || frictionChanged;
    return updatePending;
}

unsigned StaticObject::getUpdatePacketBytes() const { return updateRecordBytes; }

void StaticObject::addToUpdatePacket(unsigned char* out) {
    ByteWriter writer;
    writer.writeF32(body->get()->getFriction());
    writer.writeF32(body->get()->getRestitution());
    writer.writeU8(flagsOf(hidden, colliding));
    // Two floats and a byte make the 9 bytes of updateRecordBytes; `out` must have room for them.
    std::memcpy(out, writer.data().data(), updateRecordBytes);
    // Writing the record is what ends the pending change, so a second call without a new change
    // finds nothing due. Send one written record to several clients by copying it.
    hiddenChanged = collidingChanged = restitutionChanged = frictionChanged = false;
}

// Builds the whole record just to measure it. Friction, flags and placement keep the length, but
// the mesh looks may not, so nothing should alter them between this call and addToCreationPacket,
// which writes without a bound.
unsigned StaticObject::getCreationPacketBytes() const {
    return static_cast<unsigned>(creationRecordBytes(*this).size());
}

void StaticObject::addToCreationPacket(unsigned char* out) const {
    std::string bytes = creationRecordBytes(*this);
    std::memcpy(out, bytes.data(), bytes.size());
}

void StaticObject::setColliding(bool value) {
    colliding = value;
    collidingChanged = true;
    btRigidBody* rigid = body->get();
    int flags = rigid->getCollisionFlags();
    // The body stays in the world either way; with the flag set Bullet still finds its contacts
    // but does not push anything apart.
    if (value)
        flags &= ~btCollisionObject::CF_NO_CONTACT_RESPONSE;
    else
        flags |= btCollisionObject::CF_NO_CONTACT_RESPONSE;
    rigid->setCollisionFlags(flags);
    rigid->activate(false);
    // Sleeping vehicles take fixed ground as unchanging: one resting on this must look again.
    if (PhysicsWorld* home = body->getWorld())
        home->groundChanged();
}

// Only records the state for the next update record; the local model instance is not touched.
void StaticObject::setHiddenServer(bool value) {
    hidden = value;
    hiddenChanged = true;
}

btVector3 StaticObject::getPosition() const { return body->get()->getWorldTransform().getOrigin(); }

btRigidBody* StaticObject::getBody() const { return body->get(); }

void StaticObject::setMeshColor(int mesh, glm::vec4 const& colour) {
    if (modelInstance)
        modelInstance->setColor(mesh, colour);
}

std::string StaticObject::setMeshColor(std::string const& meshName, glm::vec4 const& colour) {
    int mesh = type->model ? type->model->getMeshIdx(meshName) : -1;
    // The packet carries the index in one byte: 256 would be cut to 0 and colour the wrong mesh on
    // clients.
    if (mesh < 0 || mesh > 255) {
        error("Mesh " + meshName + " not found in model");
        return {};
    }
    setMeshColor(mesh, colour);
    ByteWriter out;
    out.writeBytes(appearanceHeader(meshAppearancePacket, getID()).data(), 6);
    out.writeU8(static_cast<uint8_t>(mesh));
    writeVec4(out, colour);
    return out.take();
}

void StaticObject::setHighlight(glm::vec4 const& colour, float thickness) {
    if (modelInstance)
        modelInstance->setHighlight(colour, thickness);
}

// Only builds the bytes; setHighlight is what changes the local model.
std::string StaticObject::makeHighlightPacket(glm::vec4 const& colour, float thickness) const {
    ByteWriter out;
    out.writeBytes(appearanceHeader(highlightPacket, getID()).data(), 6);
    writeVec4(out, colour);
    out.writeF32(thickness);
    return out.take();
}

bool StaticObject::readUpdateRecord(ByteReader& reader) {
    float friction = reader.readF32();
    float restitution = reader.readF32();
    unsigned char flags = reader.readU8();
    // Tested before anything is applied, so a record cut short leaves the object as it was.
    if (!reader.ok())
        return false;
    if (std::isfinite(friction))
        body->get()->setFriction(friction);
    if (std::isfinite(restitution))
        body->get()->setRestitution(restitution);
    hidden = flags & 1;
    if (modelInstance)
        modelInstance->setHidden(hidden, false);
    setColliding(flags & 2);
    // setColliding marks a change, but this value came from the server and is not one to send.
    collidingChanged = false;
    return true;
}

std::shared_ptr<StaticObject> staticFromBody(btRigidBody const* rigid) {
    // The tag is checked before the owner is asked for, because the meaning of the user pointer
    // depends on it.
    if (!rigid || rigid->getUserIndex() != bodyKindStatic) {
        error("btRigidBody expected to have static type but didn't");
        return nullptr;
    }
    return std::dynamic_pointer_cast<StaticObject>(PhysicsBody::ownerOf(rigid, bodyKindStatic));
}

std::shared_ptr<StaticObject> readStaticCreation(ByteReader& in, std::vector<std::shared_ptr<DynamicType>> const& types,
                                                 simulation::ObjHolder<StaticObject>& holder,
                                                 std::shared_ptr<PhysicsWorld> const& world) {
    uint32_t typeID = in.readU32();
    uint32_t id = in.readU32();
    btVector3 position;
    for (int i = 0; i < 3; i++)
        position[i] = in.readF32();
    glm::vec4 rotation = readVec4(in);
    float friction = in.readF32();
    float restitution = in.readF32();
    unsigned char flags = in.readU8();
    unsigned count = in.readU8();
    // Each entry is one index byte and four floats, 17 bytes. A count of 200 therefore needs 3400
    // bytes and is refused up front when they are not there.
    if (!in.canHold(count, 17))
        in.fail();
    std::vector<std::pair<unsigned char, glm::vec4>> colours;
    for (unsigned i = 0; i < count && in.ok(); i++) {
        unsigned char mesh = in.readU8();
        glm::vec4 colour = readVec4(in);
        // A bad colour is dropped only after its bytes are consumed, which keeps the following
        // entries aligned.
        if (finite4(colour))
            colours.emplace_back(mesh, colour);
    }
    bool highlighted = in.readU8() != 0;
    glm::vec4 highlight(0.0f);
    float thickness = 0;
    if (highlighted) {
        highlight = readVec4(in);
        thickness = in.readF32();
        highlighted = finite4(highlight) && std::isfinite(thickness);
    }
    // Everything is read before the object is made, so a record that fails leaves no half-made
    // object in the holder or the world.
    if (!in.ok()) {
        error("Static object creation record does not fit its packet at byte " + std::to_string(in.position()));
        return nullptr;
    }
    if (!std::isfinite(position.x()) || !std::isfinite(position.y()) || !std::isfinite(position.z())) {
        error("Static object " + std::to_string(id) + " has a position that is not a number");
        // The bytes themselves were readable, so the reader has to be failed by hand for the
        // caller to see that it must stop.
        in.fail();
        return nullptr;
    }
    std::shared_ptr<DynamicType> type = findLoadedType(types, typeID);
    if (!type) {
        error("Static object creation record names unknown type " + std::to_string(typeID));
        in.fail();
        return nullptr;
    }
    // A rotation that is not a usable unit quaternion becomes no rotation.
    float length = glm::length(rotation);
    btQuaternion turn(0, 0, 0, 1);
    // The length needs its own check: components of 1e30 are finite, but their squares overflow a
    // float. Otherwise the rotation is scaled to unit length, so (0, 0, 0, 2) becomes (0, 0, 0,
    // 1).
    if (finite4(rotation) && std::isfinite(length) && length > 1e-6f)
        turn = btQuaternion(rotation.x / length, rotation.y / length, rotation.z / length, rotation.w / length);

    auto object = holder.createWithID(id, world, type, position, turn);
    if (std::isfinite(friction))
        object->body->get()->setFriction(friction);
    if (std::isfinite(restitution))
        object->body->get()->setRestitution(restitution);
    object->hidden = flags & 1;
    if (object->modelInstance)
        object->modelInstance->setHidden(object->hidden, false);
    object->setColliding(flags & 2);
    // As in readUpdateRecord, undoes the mark setColliding just made; hidden was assigned directly
    // and raised none.
    object->collidingChanged = false;
    for (auto const& [mesh, colour] : colours)
        object->setMeshColor(mesh, colour);
    if (highlighted)
        object->setHighlight(highlight, thickness);
    return object;
}

} // namespace qvl::simulation
