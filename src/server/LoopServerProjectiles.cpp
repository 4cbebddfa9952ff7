// Projectiles: the substep sweeps and contact tests that find their hits, and the tick's step
// that hands each hit to the scripts ("ProjectileHit") and removes the projectile.
#include <cmath>

#include "bricks/Brick.h"
#include "bricks/BrickHolder.h"
#include "server/LoopServer.h"
#include "simulation/BulletGlm.h"
#include "simulation/Dynamic.h"
#include "simulation/PhysicsBody.h"
#include "simulation/PhysicsWorld.h"
#include "simulation/StaticObject.h"
#include "vehicles/Vehicle.h"

namespace qvl::server {

namespace {

using simulation::Dynamic;

// A projectile's body is in this group and meets every group but brick debris and projectiles.
constexpr int projectileGroup = 64;
constexpr int projectileMask = ~(simulation::debrisGroup | projectileGroup);
// How close a contact point has to be to count as a hit.
constexpr float contactDistance = 0.05f;
// A displacement shorter than 1e-4 units is not swept.
constexpr float leastSweptSquare = 1e-8f;
// A normal shorter than this (2^-23 squared) is reported as straight up.
constexpr float leastNormalSquare = 1.4210855e-14f;

// True for the body of a projectile: every contact test and sweep here passes over those.
bool anotherProjectile(btCollisionObject const* body) {
    if (!body || body->getUserIndex() != simulation::bodyKindDynamic)
        return false;
    auto owner = simulation::PhysicsBody::ownerOf(body, simulation::bodyKindDynamic);
    auto const* dynamic = dynamic_cast<Dynamic const*>(owner.get());
    return dynamic && dynamic->projectile;
}

bool flying(Dynamic const& dynamic) { return dynamic.projectile && !dynamic.hasHit && dynamic.isInWorld(); }

// The registry still holds this very object under its id (a listener may have removed it, and a
// removed object may live on in someone's hands).
template <typename T>
bool stillRegistered(simulation::ObjHolder<T> const* registry, std::shared_ptr<T> const& object) {
    return registry && object && registry->find(object->getID()) == object;
}

} // namespace

LoopServer::ProjectileHit LoopServer::makeProjectileHit(std::shared_ptr<Dynamic> const& projectile,
                                                        btCollisionObject const* hit, int part, glm::vec3 const& point,
                                                        glm::vec3 const& normal) const {
    ProjectileHit record;
    record.projectile = projectile;
    record.point = point;
    record.normal = normal;
    if (!hit)
        return record;
    switch (hit->getUserIndex()) {
    case simulation::bodyKindDynamic:
        record.dynamic =
            std::dynamic_pointer_cast<Dynamic>(simulation::PhysicsBody::ownerOf(hit, simulation::bodyKindDynamic));
        break;
    case simulation::bodyKindStatic:
        record.staticObject = std::dynamic_pointer_cast<simulation::StaticObject>(
            simulation::PhysicsBody::ownerOf(hit, simulation::bodyKindStatic));
        break;
    case simulation::bodyKindBrick:
        if (bricks::Brick const* brick = bricks::BrickHolder::brickHit(hit, part)) {
            record.brickId = brick->id;
            record.hitBrick = true;
        }
        break;
    case simulation::bodyKindVehicle:
        record.vehicle = std::dynamic_pointer_cast<vehicles::Vehicle>(
            simulation::PhysicsBody::ownerOf(hit, simulation::bodyKindVehicle));
        break;
    default: // the ground or a terrain tile
        break;
    }
    return record;
}

ScriptValue LoopServer::projectileHitValue(ProjectileHit const& hit) const {
    if (auto dynamic = hit.dynamic.lock(); stillRegistered(state.dynamics, dynamic))
        return ScriptValue::ofDynamic(state.dynamics, std::move(dynamic));
    if (auto object = hit.staticObject.lock(); stillRegistered(state.statics, object))
        return ScriptValue::ofStatic(state.statics, std::move(object));
    if (auto vehicle = hit.vehicle.lock(); stillRegistered(state.vehicles, vehicle))
        return ScriptValue::ofVehicle(state.vehicles, std::move(vehicle));
    if (hit.hitBrick && state.bricks)
        if (bricks::Brick const* brick = state.bricks->find(hit.brickId))
            return ScriptValue::ofBrick(state.bricks, brick);
    return ScriptValue::nil();
}

void LoopServer::sweepProjectiles(float seconds) {
    if (!state.dynamics || !state.world)
        return;
    // A sweep moves bodies and records hits but creates and destroys nothing, so the live list
    // can be walked.
    for (auto const& dynamic : state.dynamics->objects) {
        if (!flying(*dynamic) || !dynamic->body)
            continue;
        btRigidBody* body = dynamic->getBody();
        auto const* compound = dynamic_cast<btCompoundShape const*>(body->getCollisionShape());
        if (!compound || compound->getNumChildShapes() < 1)
            continue;
        auto const* box = dynamic_cast<btBoxShape const*>(compound->getChildShape(0));
        if (!box)
            continue;
        btVector3 displacement = body->getLinearVelocity() * seconds + 0.5f * body->getGravity() * seconds * seconds;
        if (!(displacement.length2() >= leastSweptSquare)) // a NaN is not swept either
            continue;
        btTransform from = body->getWorldTransform() * compound->getChildTransform(0);
        btTransform to = from;
        to.setOrigin(from.getOrigin() + displacement);
        std::shared_ptr<Dynamic> shooter = dynamic->shooter.lock();
        btRigidBody const* shooterBody = shooter ? dynamic->shooterBody : nullptr;
        auto passOver = [shooterBody](btCollisionObject const* object) {
            return (shooterBody && object == shooterBody) || anotherProjectile(object);
        };
        simulation::BoxSweepHit hit = state.world->boxSweep(box->getHalfExtentsWithMargin(), from, to, body, passOver,
                                                            projectileGroup, projectileMask);
        if (!hit.object)
            continue;
        btTransform stopped = body->getWorldTransform();
        stopped.setOrigin(stopped.getOrigin() + hit.fraction * displacement);
        body->setWorldTransform(stopped);
        body->setInterpolationWorldTransform(stopped);
        body->setLinearVelocity(btVector3(0, 0, 0));
        dynamic->hasHit = true;
        pendingProjectileHits.push_back(makeProjectileHit(dynamic, hit.object, hit.part, simulation::toGlm(hit.point),
                                                          simulation::toGlm(hit.normal)));
    }
}

void LoopServer::recordProjectileHits() {
    if (!state.dynamics || !state.world)
        return;
    for (auto const& dynamic : state.dynamics->objects) {
        if (!flying(*dynamic) || !dynamic->body)
            continue;
        btVector3 point, normal;
        int part = -1;
        btCollisionObject* other =
            state.world->getFirstContact(dynamic->getBody(), contactDistance, point, normal, anotherProjectile, part);
        if (!other)
            continue;
        dynamic->hasHit = true;
        pendingProjectileHits.push_back(
            makeProjectileHit(dynamic, other, part, simulation::toGlm(point), simulation::toGlm(normal)));
    }
}

void LoopServer::updateProjectiles() {
    std::vector<ProjectileHit> hits = std::move(pendingProjectileHits);
    pendingProjectileHits.clear();
    if (!state.dynamics || !state.world)
        return;

    // Weak references, so that whatever happens to an object later in this step is seen.
    std::vector<std::weak_ptr<Dynamic>> projectiles;
    for (auto const& dynamic : state.dynamics->objects)
        if (dynamic->projectile && !dynamic->hasHit)
            projectiles.push_back(dynamic);
    for (auto const& weak : projectiles) {
        std::shared_ptr<Dynamic> projectile = weak.lock();
        if (!stillRegistered(state.dynamics, projectile) || !projectile->isInWorld() || !projectile->body)
            continue;
        btRigidBody* body = projectile->getBody();
        if (projectile->shooterBody && projectile->shooter.expired()) {
            // Compared by address only: the shooter's body is gone, and a new body made at the
            // same address must not inherit its exemption.
            body->setIgnoreCollisionCheck(projectile->shooterBody, false);
            projectile->shooterBody = nullptr;
        }
        btVector3 point, normal;
        int part = -1;
        if (btCollisionObject* other =
                state.world->getFirstContact(body, contactDistance, point, normal, anotherProjectile, part)) {
            projectile->hasHit = true;
            hits.push_back(
                makeProjectileHit(projectile, other, part, simulation::toGlm(point), simulation::toGlm(normal)));
        } else {
            projectile->faceVelocity();
        }
    }

    for (auto const& hit : hits) {
        std::shared_ptr<Dynamic> projectile = hit.projectile.lock();
        if (!stillRegistered(state.dynamics, projectile))
            continue;
        if (state.lua && state.scripts) {
            glm::vec3 normal(0, 1, 0);
            float square = hit.normal.x * hit.normal.x + hit.normal.y * hit.normal.y + hit.normal.z * hit.normal.z;
            if (square >= leastNormalSquare)
                normal = hit.normal / std::sqrt(square);
            state.scripts->raise("ProjectileHit", ScriptValue::ofDynamic(state.dynamics, projectile),
                                 projectileHitValue(hit), ScriptValue::real(hit.point.x),
                                 ScriptValue::real(hit.point.y), ScriptValue::real(hit.point.z),
                                 ScriptValue::string(projectile->projectileTag), ScriptValue::real(normal.x),
                                 ScriptValue::real(normal.y), ScriptValue::real(normal.z));
        }
        if (stillRegistered(state.dynamics, projectile))
            state.dynamics->destroy(projectile);
    }
}

} // namespace qvl::server
