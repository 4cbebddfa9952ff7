#include "vehicles/VehicleChassis.h"

#include <algorithm>

#include "simulation/PhysicsWorld.h"
#include "vehicles/VehicleRaycaster.h"

namespace qvl::vehicles {

VehicleChassis::VehicleChassis(btVehicleTuning const& tuning, btRigidBody* body, VehicleRaycaster* raycaster,
                               btScalar restingSpeed)
    : btRaycastVehicle(tuning, body, raycaster), raycaster(raycaster), restingSpeed(restingSpeed) {}

bool VehicleChassis::groundUnchanged(btCollisionWorld const* world) const {
    // The count of Bullet's objects catches a body taken out of the world past removeBody.
    return lookedOnFixedGround && raycaster->world && raycaster->world->groundChanges() == groundChangesSeen &&
           world->getNumCollisionObjects() == objectsSeen && getRigidBody()->getWorldTransform() == placeSeen;
}

void VehicleChassis::rememberGround(btCollisionWorld const* world) {
    lookedOnFixedGround = !raycaster->metMovable;
    groundChangesSeen = raycaster->world ? raycaster->world->groundChanges() : 0;
    objectsSeen = world->getNumCollisionObjects();
    placeSeen = getRigidBody()->getWorldTransform();
}

void VehicleChassis::updateAction(btCollisionWorld* world, btScalar step) {
    btRigidBody* body = getRigidBody();
    bool const asleep = body->getActivationState() == ISLAND_SLEEPING;
    if (asleep && groundUnchanged(world))
        return;
    raycaster->metMovable = false;
    btVector3 const beforeWheels = body->getLinearVelocity();
    btRaycastVehicle::updateAction(world, step);
    rememberGround(world);
    int touching = 0;
    for (int index = 0; index < getNumWheels(); index++)
        if (getWheelInfo(index).m_raycastInfo.m_isInContact)
            touching++;
    if (asleep) {
        if (touching < wheelsOnGround)
            body->activate(true);
        return;
    }
    wheelsOnGround = touching;
    // Bullet compares the speed itself with the body's threshold, right after the actions; the
    // threshold is raised just past that speed when the speed before the wheels' push says the
    // body rests.
    btScalar limit = restingSpeed;
    btVector3 const& velocity = body->getLinearVelocity();
    if (touching > 0 && beforeWheels.length() < restingSpeed)
        limit = std::max(restingSpeed, velocity.length() * btScalar(1.001) + btScalar(0.001));
    body->setSleepingThresholds(limit, body->getAngularSleepingThreshold());
}

} // namespace qvl::vehicles
