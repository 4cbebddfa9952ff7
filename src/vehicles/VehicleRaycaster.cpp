#include "vehicles/VehicleRaycaster.h"

#include "simulation/PhysicsWorld.h"
#include "simulation/SimObject.h"

namespace qvl::vehicles {

VehicleRayCallback::VehicleRayCallback(btVector3 const& from, btVector3 const& to, btCollisionObject const* ignore)
    : ClosestRayResultCallback(from, to), ignored(ignore) {
    m_collisionFilterGroup = simulation::queryGroup;
    m_collisionFilterMask = simulation::queryMask;
    m_flags = 0;
}

bool VehicleRayCallback::needsCollision(btBroadphaseProxy* proxy) const {
    auto const* object = static_cast<btCollisionObject const*>(proxy->m_clientObject);
    if (object == ignored)
        return false;
    if (object && (object->getCollisionFlags() & btCollisionObject::CF_NO_CONTACT_RESPONSE))
        return false;
    return (proxy->m_collisionFilterGroup & m_collisionFilterMask) != 0 &&
           (m_collisionFilterGroup & proxy->m_collisionFilterMask) != 0;
}

VehicleRaycaster::VehicleRaycaster(std::shared_ptr<simulation::PhysicsWorld> world, btRigidBody const* ownBody)
    : world(std::move(world)), ownBody(ownBody) {}

void* VehicleRaycaster::castRay(btVector3 const& from, btVector3 const& to, btVehicleRaycasterResult& result) {
    if (!world)
        return nullptr;
    raysCast++;
    VehicleRayCallback callback(from, to, ownBody);
    world->rayTest(from, to, callback);
    if (!callback.hasHit())
        return nullptr;
    // Bullet's vehicle takes the answer as a rigid body (and stands its wheels on its shared
    // fixed body in any case). A fixed body such as a brick chunk is a plain collision object:
    // it is answered as that shared fixed body, which like it has no mass and no velocity.
    btRigidBody const* hit = btRigidBody::upcast(callback.m_collisionObject);
    if (!hit && callback.m_collisionObject->isStaticObject())
        hit = &btTypedConstraint::getFixedBody();
    if (!hit)
        return nullptr;
    // Scripts can move a dynamic or vehicle body without taking it out of the world, even one
    // given no mass: such ground is looked at every substep, as moving ground is.
    int const kind = callback.m_collisionObject->getUserIndex();
    if (!hit->isStaticObject() || kind == simulation::bodyKindDynamic || kind == simulation::bodyKindVehicle)
        metMovable = true;
    result.m_hitPointInWorld = callback.m_hitPointWorld;
    btVector3 normal = callback.m_hitNormalWorld;
    if (normal.length2() > 0)
        normal.normalize();
    btVector3 back = from - to;
    if (back.length2() > 0)
        back.normalize();
    // Steeper than 60 degrees against the ray: the wheel meets it as a wall, not a floor.
    if (normal.dot(back) < 0.5f)
        normal = back;
    result.m_hitNormalInWorld = normal;
    result.m_distFraction = callback.m_closestHitFraction;
    return const_cast<btRigidBody*>(hit);
}

} // namespace qvl::vehicles
