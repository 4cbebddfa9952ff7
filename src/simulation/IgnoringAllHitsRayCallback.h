#pragma once

#include <btBulletDynamicsCommon.h>

#include "simulation/PhysicsWorld.h"

namespace qvl::simulation {

// Bullet's all-hits ray callback that passes over up to two bodies (either may be null).
// Starts in the query group with the query mask, so brick debris is never hit.
struct IgnoringAllHitsRayCallback : public btCollisionWorld::AllHitsRayResultCallback {
    btRigidBody const* ignore1;
    btRigidBody const* ignore2;

    IgnoringAllHitsRayCallback(btVector3 const& from, btVector3 const& to, btRigidBody const* ignore1,
                               btRigidBody const* ignore2)
        : AllHitsRayResultCallback(from, to), ignore1(ignore1), ignore2(ignore2) {
        m_collisionFilterGroup = queryGroup;
        m_collisionFilterMask = queryMask;
    }

    bool needsCollision(btBroadphaseProxy* proxy) const override {
        auto const* object = static_cast<btCollisionObject const*>(proxy->m_clientObject);
        if (object == ignore1 || object == ignore2)
            return false;
        return AllHitsRayResultCallback::needsCollision(proxy);
    }
};

} // namespace qvl::simulation
