#pragma once

#include <memory>

#include <btBulletDynamicsCommon.h>

#include "simulation/SimObject.h"

namespace qvl::simulation {

class PhysicsWorld;

// Owns one Bullet rigid body with its motion state and (shared) shape, and remembers the
// physics world it was added to: it leaves that world, never another side's, when it is removed
// or destroyed. While it is in a world it keeps that world alive. Main thread only.
class PhysicsBody {
public:
    // A body tagged `kind` in its user index. `shape` may be shared by many bodies;
    // `motionState` may be null (static bodies).
    PhysicsBody(BodyKind kind, std::shared_ptr<btCollisionShape> shape, float mass, btVector3 const& localInertia,
                std::unique_ptr<btMotionState> motionState);
    ~PhysicsBody();
    PhysicsBody(PhysicsBody const&) = delete;
    PhysicsBody& operator=(PhysicsBody const&) = delete;

    btRigidBody* get() const { return body.get(); }
    btRigidBody* operator->() const { return body.get(); }

    // Adds the body to `world` (Bullet's default groups, or the given ones). False, logged,
    // when the world is empty or the body is already in a world.
    bool addTo(std::shared_ptr<PhysicsWorld> const& world);
    bool addTo(std::shared_ptr<PhysicsWorld> const& world, int group, int mask);
    // Leaves the remembered world through its removeBody (which drops the ropes on the body
    // first); nothing when the body is in no world.
    void removeFromWorld();
    PhysicsWorld* getWorld() const { return world.get(); }
    // Gives the body a new shape and lets go of the old one, whose parts its maker may free.
    // Take the body out of its world first: the broadphase keeps the old shape's bounds.
    void setShape(std::shared_ptr<btCollisionShape> replacement);

    // Makes the user pointer a separately allocated shared pointer to `owner`, so that code
    // holding only the body can find the object (BodyKind 20, 30 and 50). This keeps the
    // owner alive: the owner drops it (clearOwner, or destroying the body) when it is destroyed.
    void setOwner(std::shared_ptr<SimObject> const& owner);
    void clearOwner();
    // The object behind a body of the expected kind; empty for any other tag or no owner.
    static std::shared_ptr<SimObject> ownerOf(btCollisionObject const* body, BodyKind expected);

private:
    std::shared_ptr<btCollisionShape> shape;
    std::unique_ptr<btMotionState> motionState;
    std::unique_ptr<btRigidBody> body;
    std::unique_ptr<std::shared_ptr<SimObject>> owner;
    std::shared_ptr<PhysicsWorld> world;
};

} // namespace qvl::simulation
