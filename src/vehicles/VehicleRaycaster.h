#pragma once

#include <cstddef>
#include <memory>

#include <BulletDynamics/Vehicle/btVehicleRaycaster.h>
#include <btBulletDynamicsCommon.h>

namespace qvl::simulation {
class PhysicsWorld;
}

namespace qvl::vehicles {

// The ray of one wheel: what a wheel may stand on. It skips the vehicle's own body and bodies
// without contact response, and (through the mask) brick debris.
class VehicleRayCallback : public btCollisionWorld::ClosestRayResultCallback {
public:
    VehicleRayCallback(btVector3 const& from, btVector3 const& to, btCollisionObject const* ignore);
    bool needsCollision(btBroadphaseProxy* proxy) const override;

    btCollisionObject const* ignored;
};

// Casts the wheel rays of one vehicle in the world the vehicle was built in, whichever world is
// current when Bullet asks (a hosted game holds two).
class VehicleRaycaster : public btVehicleRaycaster {
public:
    VehicleRaycaster(std::shared_ptr<simulation::PhysicsWorld> world, btRigidBody const* ownBody);
    // The hit body or null; a surface tilted more than 60 degrees against the ray reports the
    // ray's reverse as its normal, so a wheel cannot climb a wall.
    void* castRay(btVector3 const& from, btVector3 const& to, btVehicleRaycasterResult& result) override;

    std::shared_ptr<simulation::PhysicsWorld> world;
    btRigidBody const* ownBody;
    // Every ray so far: nothing in the game reads it; tests count with it that a sleeping car
    // casts no rays while its ground stays (one increment a ray costs nothing beside the cast).
    size_t raysCast = 0;
    bool metMovable = false; // a ray hit a body that is not static since this was last cleared
};

} // namespace qvl::vehicles
