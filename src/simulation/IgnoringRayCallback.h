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

// The child of a compound body that a ray or sweep result lies in, or -1 for a body without
// children. Bullet names the child in the result's shape
// information when a compound's child was hit.
inline int partOf(btCollisionWorld::LocalShapeInfo const* info) {
    return info && info->m_shapePart == -1 ? info->m_triangleIndex : -1;
}

using IgnoringClosestRayCallback = IgnoringRayCallback<btCollisionWorld::ClosestRayResultCallback>;

// All hits, each with the child of a compound body it lies in (`partOf`), so that the bricks of
// one brick chunk are told apart.
struct IgnoringAllHitsRayCallback : public IgnoringRayCallback<btCollisionWorld::AllHitsRayResultCallback> {
    using IgnoringRayCallback::IgnoringRayCallback;

    btAlignedObjectArray<int> m_hitParts;

    btScalar addSingleResult(btCollisionWorld::LocalRayResult& result, bool normalInWorldSpace) override {
        m_hitParts.push_back(partOf(result.m_localShapeInfo));
        return IgnoringRayCallback::addSingleResult(result, normalInWorldSpace);
    }
};

} // namespace qvl::simulation
