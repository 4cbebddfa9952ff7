#pragma once

#include <btBulletDynamicsCommon.h>

#include "simulation/PhysicsWorld.h"

namespace qvl::simulation {

// One of Bullet's ray callbacks (closest hit or all hits) that passes over up to two bodies
// (either may be null). Starts in the query group with the query mask, so brick debris is
// never hit.
template <typename Base>
struct IgnoringRayCallback : public Base {
    btRigidBody const* ignore1;
    btRigidBody const* ignore2;

    IgnoringRayCallback(btVector3 const& from, btVector3 const& to, btRigidBody const* ignore1,
                        btRigidBody const* ignore2)
        : Base(from, to), ignore1(ignore1), ignore2(ignore2) {
        this->m_collisionFilterGroup = queryGroup;
        this->m_collisionFilterMask = queryMask;
    }

    bool needsCollision(btBroadphaseProxy* proxy) const override {
        auto const* object = static_cast<btCollisionObject const*>(proxy->m_clientObject);
        if (object == ignore1 || object == ignore2)
            return false;
        return Base::needsCollision(proxy);
    }
};

using IgnoringClosestRayCallback = IgnoringRayCallback<btCollisionWorld::ClosestRayResultCallback>;
using IgnoringAllHitsRayCallback = IgnoringRayCallback<btCollisionWorld::AllHitsRayResultCallback>;

} // namespace qvl::simulation
