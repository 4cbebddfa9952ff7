/*
 * Ties a Bullet rigid body to the shape, motion state, world and owner it depends on. Bullet holds
 * raw pointers to these, so the wrapper keeps them alive and detaches the body before letting go.
 * Joining a world is refused while another is remembered, so moving a body means removing it
 * first.
 */
#include "simulation/PhysicsBody.h"

#include "core/Logger.h"
#include "simulation/PhysicsWorld.h"

namespace qvl::simulation {

PhysicsBody::PhysicsBody(BodyKind kind, std::shared_ptr<btCollisionShape> shape, float mass,
                         btVector3 const& localInertia, std::unique_ptr<btMotionState> motionState)
    : shape(std::move(shape)), motionState(std::move(motionState)) {
    // The parameters were moved from and are empty by now, so the pointers must come from the
    // members.
    btRigidBody::btRigidBodyConstructionInfo info(mass, this->motionState.get(), this->shape.get(), localInertia);
    body = std::make_unique<btRigidBody>(info);
    body->setUserIndex(kind);
}

// The body leaves its world while body, shape and motion state still exist; the members are
// destroyed only after this runs.
PhysicsBody::~PhysicsBody() {
    removeFromWorld();
    clearOwner();
}

bool PhysicsBody::addTo(std::shared_ptr<PhysicsWorld> const& newWorld) {
    if (!newWorld || world) {
        error(newWorld ? "PhysicsBody::addTo: the body is already in a physics world"
                       : "PhysicsBody::addTo: there is no physics world");
        return false;
    }
    newWorld->dynamicsWorld->addRigidBody(body.get());
    world = newWorld;
    return true;
}

bool PhysicsBody::addTo(std::shared_ptr<PhysicsWorld> const& newWorld, int group, int mask) {
    if (!newWorld || world) {
        error(newWorld ? "PhysicsBody::addTo: the body is already in a physics world"
                       : "PhysicsBody::addTo: there is no physics world");
        return false;
    }
    newWorld->dynamicsWorld->addRigidBody(body.get(), group, mask);
    world = newWorld;
    return true;
}

void PhysicsBody::removeFromWorld() {
    if (!world)
        return;
    world->removeBody(body.get());
    world.reset();
}

// The body is pointed at the new shape before the assignment releases the old one.
void PhysicsBody::setShape(std::shared_ptr<btCollisionShape> replacement) {
    body->setCollisionShape(replacement.get());
    shape = std::move(replacement);
}

void PhysicsBody::setOwner(std::shared_ptr<SimObject> const& newOwner) {
    owner = std::make_unique<std::shared_ptr<SimObject>>(newOwner);
    body->setUserPointer(owner.get());
}

void PhysicsBody::clearOwner() {
    // A user pointer that something else has set is left alone.
    if (body && body->getUserPointer() == owner.get())
        body->setUserPointer(nullptr);
    owner.reset();
}

// The tag is checked before the cast because the user pointer is untyped: only bodies of these
// three kinds are taken to carry a shared pointer there. The caller gets its own share of the
// owner.
std::shared_ptr<SimObject> PhysicsBody::ownerOf(btCollisionObject const* object, BodyKind expected) {
    if (!object || object->getUserIndex() != expected)
        return nullptr;
    if (expected != bodyKindDynamic && expected != bodyKindStatic && expected != bodyKindVehicle)
        return nullptr;
    auto const* pointer = static_cast<std::shared_ptr<SimObject> const*>(object->getUserPointer());
    return pointer ? *pointer : nullptr;
}

} // namespace qvl::simulation
