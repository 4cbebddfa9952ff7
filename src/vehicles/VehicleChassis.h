#pragma once

#include <cstdint>

#include <btBulletDynamicsCommon.h>

namespace qvl::vehicles {

class VehicleRaycaster;

// The raycast vehicle of a server vehicle, which also judges when the body rests. Standing on
// its wheels, a body is held up by the suspension giving back, every substep, the speed that
// gravity took from it: measured at the end of a substep, a parked body rises at one substep of
// gravity (70 / 60 studs a second), above the resting speed, and would never sleep; carrying a
// load (another vehicle parked on its roof) it rises at the load's share as well. While a wheel
// touches the ground, rest is judged on the speed the body had before the wheels' push of that
// substep, so that a heap of parked vehicles comes to rest too. A sleeping body whose wheels lose
// their ground (a brick under them removed) wakes to fall.
//
// A sleeping body standing on bodies that never move casts no wheel rays: its wheels are looked
// at again only once something may have taken their ground (the world's ground changes, a body
// left the world) or the body itself was moved while it slept. On a body that can move, the
// wheels keep looking every substep.
class VehicleChassis : public btRaycastVehicle {
public:
    VehicleChassis(btVehicleTuning const& tuning, btRigidBody* body, VehicleRaycaster* raycaster,
                   btScalar restingSpeed);
    void updateAction(btCollisionWorld* world, btScalar step) override;

private:
    // True when the wheels' last look still holds for a sleeping body.
    bool groundUnchanged(btCollisionWorld const* world) const;
    void rememberGround(btCollisionWorld const* world);

    VehicleRaycaster* raycaster;
    btScalar restingSpeed;
    int wheelsOnGround = 0; // while awake: wheels touching the ground after the last substep
    // What the wheels' last look saw.
    bool lookedOnFixedGround = false; // every ray that hit, hit a static body
    uint64_t groundChangesSeen = 0;
    int objectsSeen = -1;
    btTransform placeSeen = btTransform::getIdentity();
};

} // namespace qvl::vehicles
