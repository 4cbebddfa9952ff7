#include "vehicles/VehicleChassis.h"

#include <algorithm>

namespace qvl::vehicles {

VehicleChassis::VehicleChassis(btVehicleTuning const& tuning, btRigidBody* body, btVehicleRaycaster* raycaster,
                               btScalar restingSpeed)
    : btRaycastVehicle(tuning, body, raycaster), restingSpeed(restingSpeed) {}

void VehicleChassis::updateAction(btCollisionWorld* world, btScalar step) {
    btRaycastVehicle::updateAction(world, step);
    btRigidBody* body = getRigidBody();
    int touching = 0;
    for (int index = 0; index < getNumWheels(); index++)
        if (getWheelInfo(index).m_raycastInfo.m_isInContact)
            touching++;
    if (body->getActivationState() == ISLAND_SLEEPING) {
        if (touching < wheelsOnGround)
            body->activate(true);
        return;
    }
    wheelsOnGround = touching;
    // Bullet compares the speed itself with the body's threshold, right after the actions; the
    // threshold is raised just past that speed when the speed kept says the body rests.
    btScalar limit = restingSpeed;
    btVector3 const& velocity = body->getLinearVelocity();
    if (touching > 0 && (velocity + body->getGravity() * step).length() < restingSpeed)
        limit = std::max(restingSpeed, velocity.length() * btScalar(1.001) + btScalar(0.001));
    body->setSleepingThresholds(limit, body->getAngularSleepingThreshold());
}

} // namespace qvl::vehicles
