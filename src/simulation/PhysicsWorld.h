#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include <BulletCollision/CollisionDispatch/btGhostObject.h>
#include <btBulletDynamicsCommon.h>

#include "core/LogLineLimiter.h"

namespace qvl::simulation {

class RopeConstraint;
class Terrain;

// The collision filter of every ray and sweep query: group 1, every group but brick debris (8).
constexpr int queryGroup = 1;
constexpr int debrisGroup = 8;
constexpr int queryMask = ~debrisGroup;

// The result of PhysicsWorld::boxSweep.
struct BoxSweepHit {
    btCollisionObject const* object = nullptr; // null when nothing is hit
    btVector3 point = btVector3(0, 0, 0);      // world
    float fraction = 1.0f;                     // 0 to 1 along the sweep
    btVector3 normal = btVector3(0, 1, 0);     // world
    int part = -1; // the child of a compound body that was hit (a brick chunk's names the brick), else -1
};

// One side's Bullet world (server and client each own one; in single player both exist at
// once). It owns the Bullet machinery, the ground plane that stands in for a missing terrain,
// the current terrain and the list of rope constraints in it. Objects add bodies to
// `dynamicsWorld` (PhysicsBody does it and remembers this world) and remove them only through
// `removeBody`, which drops the ropes that use the body first. Main thread only.
class PhysicsWorld {
public:
    std::unique_ptr<btDefaultCollisionConfiguration> collisionConfiguration;
    std::unique_ptr<btCollisionDispatcher> dispatcher;
    std::unique_ptr<btDbvtBroadphase> broadphase;
    std::unique_ptr<btSequentialImpulseConstraintSolver> solver;
    std::unique_ptr<btDiscreteDynamicsWorld> dynamicsWorld;
    std::unique_ptr<btStaticPlaneShape> groundShape;
    std::unique_ptr<btDefaultMotionState> groundMotionState;
    std::unique_ptr<btRigidBody> groundBody; // in the world exactly while no terrain is set
    std::unique_ptr<btGhostPairCallback> ghostPairCallback;
    std::shared_ptr<Terrain> terrain;         // empty while there is none
    std::vector<RopeConstraint*> ropes;       // in the world, in the order added; owned by their ropes
    std::function<void(float)> afterSubstep;  // run after every substep with its length in seconds
    std::function<void(float)> beforeSubstep; // run before every substep

    PhysicsWorld();
    ~PhysicsWorld();
    PhysicsWorld(PhysicsWorld const&) = delete;
    PhysicsWorld& operator=(PhysicsWorld const&) = delete;

    // Advances by `milliseconds`, clamped to 0..0.13333334 s (eight substeps of 1/60 s at most,
    // so a long frame slows the world down instead of piling up work). A time that is not a
    // number runs nothing.
    void step(float milliseconds);

    static void substepStarting(btDynamicsWorld* world, float timeStep);
    static void substepFinished(btDynamicsWorld* world, float timeStep);
    // Before a step and after each substep: every movable body whose transform or velocities
    // are no longer finite goes back to where it last was finite, at rest, so that the
    // not-a-number never reaches the bodies it touches; each such body is logged the first time.
    // The others' transforms, while they are awake, are remembered as their last finite ones.
    void restoreNonFiniteBodies();
    // While a terrain is set: puts every movable body that sank below the ground back on top.
    void keepAboveTerrain();

    // Makes `terrain` the ground (its physics tiles replace the plane); an empty terrain, or
    // one without tiles, brings the plane back. Refuses (false, logged) a terrain whose tiles are
    // in another world: a Bullet body can live in only one.
    bool setTerrain(std::shared_ptr<Terrain> terrain);

    // Removes the rope constraints that use `body`, then the body. A body that is not in this
    // world is refused with a logged error (false) instead of corrupting another broadphase.
    bool removeBody(btRigidBody* body);
    // Bodies that never move (bricks). Their broadphase proxies go straight into the broadphase's
    // set of fixed proxies and they stay out of the Bullet world's object list, so a step never
    // visits them: no bounding box update, activation or island work, whatever their number.
    // Contacts, rays, sweeps and contact tests find them through the broadphase like any other
    // body. The body must be static and in no world. A plain collision object will do (a brick
    // chunk is one: Bullet's solver treats every static body as the same fixed body, so a rigid
    // body's velocities, mass and damping would only cost memory); the queries below answer
    // such an object like a rigid body, and a wheel standing on one stands on Bullet's shared
    // fixed body (VehicleRaycaster).
    void addFixedBody(btCollisionObject* body);
    // Takes a body of addFixedBody out again: its rope constraints, then its contact pairs, then
    // its proxy. Logs and does nothing for a body that this world does not hold that way.
    bool removeFixedBody(btCollisionObject* body);
    size_t numFixedBodies() const { return fixedBodies; }
    // After the shape of a fixed body grew (a brick chunk took a brick), its broadphase box
    // follows and its new pairs with moving bodies are found.
    void refreshFixedBody(btCollisionObject* body);
    // After child `removed` of a fixed compound body was taken out and its last child, `moved`,
    // took its place (a brick chunk gave up a brick): drops the contact points on the removed
    // child and renumbers those on the moved one, so that until the next step rebuilds them
    // every contact still names the child it is on.
    void fixedBodyPartRemoved(btCollisionObject const* body, int removed, int moved);
    // Between these two, addFixedBody only collects the bodies; the last end (they nest) builds
    // the broadphase's fixed set once over all of them. Loads of many bricks use this: adding a
    // million boxes one at a time in file order would make that tree a long list. Until the end
    // the collected bodies are in no query and touch nothing.
    void beginFixedBatch();
    void endFixedBatch();
    // True when the object is in this world's Bullet world.
    bool hasBody(btCollisionObject const* object) const;
    // Grows with every change that can take the ground from under a body at rest: a body
    // leaving through removeBody, a fixed body giving up a part or leaving, the terrain
    // replaced. A sleeping vehicle looks at its ground again only when it moved on.
    uint64_t groundChanges() const { return groundChangeCount; }
    // For changes that leave a body in the world but take it out of the ground, such as fixed
    // scenery made non-colliding.
    void groundChanged() { groundChangeCount++; }

    void addRope(RopeConstraint* constraint);
    void removeRope(RopeConstraint* constraint);

    // Queries (PhysicsQueries.cpp). Rays skip Bullet's heightfield and ask the terrain instead;
    // sweeps and contacts see terrain tiles as ordinary bodies. None hits brick debris.

    // Bullet's ray test with the terrain merged; brings its own callback (the wheel raycaster).
    void rayTest(btVector3 const& from, btVector3 const& to, btCollisionWorld::RayResultCallback& callback) const;
    // How far along from→to the first body but the two ignored ones is hit; 1.0 when none.
    float rayHitFraction(btVector3 const& from, btVector3 const& to, btRigidBody const* ignore1,
                         btRigidBody const* ignore2) const;
    // World length of the parts of the segment inside bodies (terrain included).
    float solidThickness(btVector3 const& from, btVector3 const& to, btRigidBody const* ignore1,
                         btRigidBody const* ignore2) const;
    // The body (a rigid body or a fixed body) nearest to `from`, or null; the outputs are
    // written only on a hit.
    btCollisionObject* doRaycast(btVector3 const& from, btVector3 const& to, btRigidBody* ignore, btVector3& hitPoint,
                                 btVector3& hitNormal, btRigidBody const* ignore2) const;
    btCollisionObject* doRaycast(btVector3 const& from, btVector3 const& to, btRigidBody* ignore) const;
    // The same, and `hitPart` the child of a compound body that was hit (for a brick chunk the
    // part that names the brick, BrickHolder::brickHit), or -1; written only on a hit.
    btCollisionObject* doRaycast(btVector3 const& from, btVector3 const& to, btRigidBody* ignore, btVector3& hitPoint,
                                 btVector3& hitNormal, btRigidBody const* ignore2, int& hitPart) const;
    // Sweeps a box from one transform to the other; `ignore` is the moving body.
    BoxSweepHit boxSweep(btVector3 const& halfExtents, btTransform const& from, btTransform const& to,
                         btRigidBody* ignore, std::function<bool(btCollisionObject const*)> filter, int group,
                         int mask);
    btCollisionObject const* boxSweepTest(btVector3 const& halfExtents, btTransform const& from, btTransform const& to,
                                          btRigidBody* ignore);
    // Whether boxSweep (without a filter) would hit anything; it ends at the first hit it
    // finds, so it costs less than asking for the closest.
    bool boxSweepMeets(btVector3 const& halfExtents, btTransform const& from, btTransform const& to,
                       btRigidBody* ignore, int group, int mask);
    // The first other body (rigid or fixed) in contact with `body` closer than `maxDistance`
    // (negative is penetration), with the point on it and the normal towards `body`; null when
    // none, and then the outputs are untouched. A body for
    // which `filter` answers true is passed over.
    btCollisionObject* getFirstContact(btCollisionObject const* body, float maxDistance, btVector3& point,
                                       btVector3& normal, std::function<bool(btCollisionObject const*)> filter) const;
    // The same, and `part` the child of the other body that the contact is on (see doRaycast).
    btCollisionObject* getFirstContact(btCollisionObject const* body, float maxDistance, btVector3& point,
                                       btVector3& normal, std::function<bool(btCollisionObject const*)> filter,
                                       int& part) const;
    // The bodies (rigid or fixed) currently penetrating `body`, once per contact manifold.
    std::vector<btCollisionObject*> getTouching(btCollisionObject const* body) const;
    // The bodies currently penetrating one child (`part`) of a compound body, once per manifold.
    std::vector<btCollisionObject*> getTouching(btCollisionObject const* body, int part) const;
    // The same into `out` (cleared first), so a caller that keeps the list allocates nothing
    // once it has grown.
    void getTouching(btCollisionObject const* body, int part, std::vector<btCollisionObject*>& out) const;

    // Bullet has one process-wide hook for new contact points of bodies flagged with a custom
    // material; the terrain and the brick chunks each need it for their own bodies. This one is
    // installed and passes a point on by the kind of body it touches.
    static bool contactAdded(btManifoldPoint& point, btCollisionObjectWrapper const* object0, int part0, int index0,
                             btCollisionObjectWrapper const* object1, int part1, int index1);
    // The brick chunks' part of contactAdded, set by the brick store.
    static inline ContactAddedCallback brickContactAdded = nullptr;

private:
    // boxSweep, or with `anyHit` a sweep that ends at its first hit (boxSweepMeets).
    BoxSweepHit sweepBox(btVector3 const& halfExtents, btTransform const& from, btTransform const& to,
                         btRigidBody* ignore, std::function<bool(btCollisionObject const*)> filter, int group, int mask,
                         bool anyHit);
    // The contact manifolds of `body`, in the dispatcher's order: calls visit(manifold, bodyIsA)
    // for each (bodyIsA: the body is the manifold's first body) until it answers false.
    template <typename Visit>
    void forEachManifoldOf(btCollisionObject const* body, Visit&& visit) const {
        int manifolds = dispatcher->getNumManifolds();
        for (int i = 0; i < manifolds; i++) {
            btPersistentManifold* manifold = dispatcher->getManifoldByIndexInternal(i);
            bool bodyIsA = manifold->getBody0() == body;
            if ((bodyIsA || manifold->getBody1() == body) && !visit(manifold, bodyIsA))
                return;
        }
    }

    // Removes every rope constraint that uses the body from the world and from `ropes`.
    void dropRopesOf(btCollisionObject const* body);

    // Builds the fixed set over the collected bodies and finds their pairs.
    void flushFixedBatch();

    struct LastFinite {
        btTransform transform;
        bool reported = false; // its restore was logged already
    };
    // Movable bodies by address; an entry goes when its body leaves through removeBody.
    std::unordered_map<btRigidBody const*, LastFinite> lastFinite;
    LogLineLimiter restoreLines;

    size_t fixedBodies = 0;
    uint64_t groundChangeCount = 0;
    int fixedBatchDepth = 0;
    std::vector<btDbvtProxy*> fixedBatch;
};

} // namespace qvl::simulation
