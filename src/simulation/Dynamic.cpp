/*
 * Gives a game object its physics: a Bullet body built by a shared type, which holds the position
 * and motion that the getters and setters pass through. The constructor places the body and adds
 * it to the world, onCreation ties it to its owner for dynamicFromBody to look up, and
 * requestDestruction cuts that tie. removeFromWorld and returnToWorld take the body out and back,
 * guarded by `inWorld`, with its gravity kept in between. setScale swaps the body's shape and
 * corrects its inertia to match.
 */
#include "simulation/Dynamic.h"

#include <algorithm>
#include <cmath>

#include <glm/gtc/matrix_transform.hpp>

#include "core/Logger.h"
#include "graphics/Model.h"
#include "graphics/ModelInstance.h"
#include "simulation/BulletGlm.h"
#include "simulation/DynamicType.h"
#include "simulation/PhysicsBody.h"
#include "simulation/PhysicsWorld.h"
#include "simulation/SimClock.h"

namespace qvl::simulation {

Dynamic::Dynamic(std::shared_ptr<PhysicsWorld> const& world, std::shared_ptr<DynamicType> dynamicType,
                 btVector3 const& position, btQuaternion const& rotation)
    : type(std::move(dynamicType)), homeWorld(world) {
    lastPositionUpdate = simulationNowMS32();
    // `dynamicType` has been moved from, so the member `type` is used from here on.
    body = type->createBody();
    btTransform transform;
    transform.setIdentity();
    transform.setRotation(rotation);
    transform.setOrigin(position);
    // The place is set before the body joins the world, so the broadphase first sees it there and
    // not at the origin.
    body->get()->setWorldTransform(transform);
    // The creation record carries this transform: updates start from it.
    lastSentTransform = transform;
    body->addTo(world);
    if (type->model)
        modelInstance = std::make_unique<graphics::ModelInstance>(type->model.get());
    if (isClientCopy()) {
        interpolator.addSnapshot(toGlm(position), toGlm(rotation), 4, 0);
        if (modelInstance)
            modelInstance->setModelTransform(glm::translate(glm::mat4(1.0f), toGlm(position)));
    }
}

Dynamic::~Dynamic() {
    // Instances go before the models they draw; the body leaves the world it was added to.
    mountedParts.clear();
    modelInstance.reset();
    body.reset();
    // The body points at this shape without owning it, so the shape goes last.
    ownShape.reset();
}

bool Dynamic::isClientCopy() const { return type->clientSide; }

void Dynamic::onCreation() { body->setOwner(self); }

void Dynamic::requestDestruction() { body->clearOwner(); }

unsigned char Dynamic::getKind() const { return projectile ? 2 : 0; }

unsigned Dynamic::getKindCreationBytes() const { return 0; }

void Dynamic::addKindCreationData(unsigned char*) const {}

btRigidBody* Dynamic::getBody() const { return body->get(); }

btVector3 Dynamic::getPosition() const { return body->get()->getWorldTransform().getOrigin(); }

btQuaternion Dynamic::getRotation() const { return body->get()->getWorldTransform().getRotation(); }

btVector3 Dynamic::getVelocity() const { return body->get()->getLinearVelocity(); }

btVector3 Dynamic::getAngularVelocity() const { return body->get()->getAngularVelocity(); }

// Only the origin changes: rotation and velocity stay, and a sleeping body is not woken.
void Dynamic::setPosition(btVector3 const& position) { body->get()->getWorldTransform().setOrigin(position); }

void Dynamic::setVelocity(btVector3 const& velocity) { body->get()->setLinearVelocity(velocity); }

void Dynamic::setAngularVelocity(btVector3 const& angularVelocity) { body->get()->setAngularVelocity(angularVelocity); }

void Dynamic::activate() const { body->get()->activate(); }

void Dynamic::removeFromWorld() {
    if (!inWorld)
        return;
    if (snapped)
        unsnapFromCursor();
    btRigidBody* rigid = body->get();
    savedGravity = rigid->getGravity();
    body->removeFromWorld();
    rigid->setLinearVelocity(btVector3(0, 0, 0));
    rigid->setAngularVelocity(btVector3(0, 0, 0));
    gravityChanged = true;
    inWorld = false;
}

void Dynamic::returnToWorld(btTransform const& transform) {
    if (inWorld)
        return;
    btRigidBody* rigid = body->get();
    rigid->setLinearVelocity(btVector3(0, 0, 0));
    rigid->setAngularVelocity(btVector3(0, 0, 0));
    rigid->setWorldTransform(transform);
    body->addTo(homeWorld.lock());
    // Adding to a world gives the body the world's gravity; the saved one wins.
    rigid->setGravity(savedGravity);
    rigid->activate();
    inWorld = true;
    fullRefreshDue = true;
}

namespace {
// Inertia for a mass of 1, so that the ratio of two boxes depends on their sizes alone.
btVector3 unitInertia(btBoxShape const* box) {
    btVector3 inertia;
    box->calculateLocalInertia(1.0f, inertia);
    return inertia;
}
} // namespace

void Dynamic::setScale(glm::vec3 const& requested, bool keepBottom) {
    // Scripts and packets reach here: no value that is not a size may reach Bullet.
    glm::vec3 wanted = sanitizeScale(requested, "Dynamic " + std::to_string(getID()));
    for (int axis = 0; axis < 3; axis++)
        wanted[axis] = std::clamp(wanted[axis], 0.2f, 5.0f);
    // Compared after clamping: a request of 7 on an axis already at 5 changes nothing, while 0.1
    // is taken as 0.2.
    if (wanted == scale)
        return;
    btRigidBody* rigid = body->get();
    btBoxShape const* oldBox = ownShape ? ownShape->getBox() : type->collisionBox;
    btVector3 oldInertia = unitInertia(oldBox);
    btVector3 min, max;
    rigid->getAabb(min, max);
    float oldBottom = min.y();

    std::shared_ptr<BoxCompoundShape> previous = ownShape;
    scale = wanted;
    if (scale != glm::vec3(1.0f)) {
        ownShape = type->createScaledShape(scale);
        rigid->setCollisionShape(ownShape.get());
    } else {
        ownShape.reset();
        rigid->setCollisionShape(type->collisionShape.get());
    }
    btBoxShape const* newBox = ownShape ? ownShape->getBox() : type->collisionBox;
    btVector3 newInertia = unitInertia(newBox);
    btVector3 inertia = rigid->getLocalInertia();
    // The body's inertia is scaled by the ratio of the boxes, so whatever value it had stays in
    // proportion. With every side doubled the ratio is 4, and 3 becomes 12. An axis with no
    // inertia is left alone, which avoids a division by zero.
    for (int axis = 0; axis < 3; axis++)
        if (oldInertia[axis] > 0)
            inertia[axis] *= newInertia[axis] / oldInertia[axis];
    // Bullet stores the inverse mass; 0 means an immovable body, whose mass must stay 0.
    float inverseMass = rigid->getInvMass();
    rigid->setMassProps(inverseMass > 0 ? 1.0f / inverseMass : 0.0f, inertia);
    rigid->updateInertiaTensor();

    if (keepBottom && inWorld) {
        btTransform transform = rigid->getWorldTransform();
        btVector3 newMin, newMax;
        rigid->getCollisionShape()->getAabb(transform, newMin, newMax);
        // With the old bottom at 2 and the centre at 3, a box of twice the height would reach down
        // to 1, so the centre rises by 1 to 4.
        transform.getOrigin().setY(transform.getOrigin().y() + (oldBottom - newMin.y()));
        rigid->setWorldTransform(transform);
    }
    if (inWorld && body->getWorld()) {
        PhysicsWorld* world = body->getWorld();
        // Cached pairs hold algorithms and contacts made for the old shape, so they are cleared
        // before the new box is set; waking the body lets it settle at its new size.
        world->dynamicsWorld->getBroadphase()->getOverlappingPairCache()->cleanProxyFromPairs(
            rigid->getBroadphaseHandle(), world->dynamicsWorld->getDispatcher());
        world->dynamicsWorld->updateSingleAabb(rigid);
        rigid->activate();
    }
    // `previous` (the old own shapes) is released here, after the body has let go of it.
}

void Dynamic::faceVelocity() {
    btRigidBody* rigid = body->get();
    btVector3 velocity = rigid->getLinearVelocity();
    // Slow bodies keep their rotation; this also keeps a zero velocity from being normalized.
    if (velocity.length() < 8.0f)
        return;
    glm::vec3 forward(0, 1, 0);
    if (type->model)
        forward = glm::vec3(type->model->shapeAxis);
    forward = glm::normalize(forward);
    glm::vec3 direction = glm::normalize(toGlm(velocity));
    glm::quat rotation;
    // Opposite directions give a zero cross product and so no axis to turn about; a half turn
    // about a perpendicular is used instead. For forward (0, 1, 0) the axis is (-1, 0, 0).
    if (glm::dot(forward, direction) < -1.0f + 1.1920929e-7f) {
        glm::vec3 axis = std::fabs(forward.z) > 0.70710677f ? glm::normalize(glm::vec3(0, -forward.z, forward.y))
                                                            : glm::normalize(glm::vec3(-forward.y, forward.x, 0));
        rotation = glm::angleAxis(glm::pi<float>(), axis);
    } else {
        glm::vec3 axis = glm::cross(forward, direction);
        // Adding 1 to the cosine halves the angle once normalized: from y to x the parts are 1 and
        // (0, 0, -1), a quarter turn about -z.
        rotation = glm::normalize(glm::quat(1.0f + glm::dot(forward, direction), axis.x, axis.y, axis.z));
    }
    btTransform transform = rigid->getWorldTransform();
    transform.setRotation(toBullet(rotation));
    rigid->setWorldTransform(transform);
    rigid->setAngularVelocity(btVector3(0, 0, 0));
}

glm::vec3 Dynamic::getColOffset() const {
    if (!type->model)
        return glm::vec3(0.0f);
    return type->model->collisionCenter * type->model->scale * scale;
}

std::shared_ptr<Dynamic> dynamicFromBody(btRigidBody const* rigid) {
    if (!rigid || rigid->getUserIndex() != bodyKindDynamic) {
        error("btRigidBody expected to have dynamic type but didn't");
        return nullptr;
    }
    // Null also comes back when the owner is not a Dynamic.
    return std::dynamic_pointer_cast<Dynamic>(PhysicsBody::ownerOf(rigid, bodyKindDynamic));
}

} // namespace qvl::simulation
