#pragma once

#include <btBulletDynamicsCommon.h>

namespace qvl::vehicles {

// The raycast vehicle of a server vehicle, which also judges when the body rests. Standing on
// its wheels, a body is held up by the suspension giving back, every substep, the speed that
// gravity took from it: measured at the end of a substep, a parked body rises at one substep of
// gravity (70 / 60 studs a second), above the resting speed, and would never sleep. While a
// wheel touches the ground, rest is judged on the speed the body keeps without that substep of
// gravity. A sleeping body whose wheels lose their ground (a brick under them removed) wakes to
// fall.
class VehicleChassis : public btRaycastVehicle {
public:
    VehicleChassis(btVehicleTuning const& tuning, btRigidBody* body, btVehicleRaycaster* raycaster,
                   btScalar restingSpeed);
    void updateAction(btCollisionWorld* world, btScalar step) override;

private:
    btScalar restingSpeed;
    int wheelsOnGround = 0; // while awake: wheels touching the ground after the last substep
};

} // namespace qvl::vehicles
