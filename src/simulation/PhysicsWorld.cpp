#include "simulation/PhysicsWorld.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <string>

#include <BulletCollision/CollisionDispatch/btCollisionObjectWrapper.h>
#include <BulletCollision/Gimpact/btGImpactCollisionAlgorithm.h>

#include "core/GlobalStartup.h"
#include "core/Logger.h"
#include "simulation/CompoundCompoundCollision.h"
#include "simulation/CompoundPlaneCollision.h"
#include "simulation/PhysicsBody.h"
#include "simulation/RopeConstraint.h"
#include "simulation/SimObject.h"
#include "simulation/Terrain.h"

namespace qvl::simulation {

namespace {
constexpr float longestStepSeconds = 0.13333334f; // eight substeps
constexpr int mostSubsteps = 8;
constexpr float substepSeconds = 1.0f / 60.0f;

// Bullet's own aligned allocator asks malloc for 23 bytes more than each block and aligns it by
// hand, which makes a 56-byte tree node cost 96 bytes of heap. malloc already aligns to 16, all
// that Bullet asks for its nodes, proxies and arrays: with a few hundred thousand brick chunks
// (each a body, a tree of pieces and a place in the broadphase) the pads were tens of megabytes.
// Installed while the program starts, before Bullet allocates anything, so that every block is
// freed by the allocator that made it.
void* bulletAllocate(size_t size, int alignment) {
    auto const needed = static_cast<size_t>(std::max(alignment, 1));
    if (needed <= alignof(std::max_align_t))
        return std::malloc(size);
    return std::aligned_alloc(needed, (size + needed - 1) / needed * needed);
}

void bulletFree(void* block) { std::free(block); }

[[maybe_unused]] bool const bulletAllocatorInstalled = [] {
    btAlignedAllocSetCustomAligned(bulletAllocate, bulletFree);
    return true;
}();
} // namespace

PhysicsWorld::PhysicsWorld() {
    collisionConfiguration = std::make_unique<btDefaultCollisionConfiguration>();
    // Several contact points per convex-plane pair at once: with a single point a box under
    // this world's strong gravity keeps sinking into the ground plane.
    collisionConfiguration->setPlaneConvexMultipointIterations();
    dispatcher = std::make_unique<btCollisionDispatcher>(collisionConfiguration.get());
    broadphase = std::make_unique<btDbvtBroadphase>();
    solver = std::make_unique<btSequentialImpulseConstraintSolver>();
    btGImpactCollisionAlgorithm::registerAlgorithm(dispatcher.get());
    CompoundPlaneCollision::registerOn(*dispatcher);
    CompoundCompoundCollision::registerOn(*dispatcher);
    dynamicsWorld = std::make_unique<btDiscreteDynamicsWorld>(dispatcher.get(), broadphase.get(), solver.get(),
                                                              collisionConfiguration.get());
    ghostPairCallback = std::make_unique<btGhostPairCallback>();
    broadphase->getOverlappingPairCache()->setInternalGhostPairCallback(ghostPairCallback.get());
    dynamicsWorld->setGravity(btVector3(0, -70, 0));
    dynamicsWorld->setInternalTickCallback(&PhysicsWorld::substepStarting, this, true);
    dynamicsWorld->setInternalTickCallback(&PhysicsWorld::substepFinished, this, false);
    dynamicsWorld->setForceUpdateAllAabbs(false);

    groundShape = std::make_unique<btStaticPlaneShape>(btVector3(0, 1, 0), 0);
    btTransform identity;
    identity.setIdentity();
    groundMotionState = std::make_unique<btDefaultMotionState>(identity);
    btRigidBody::btRigidBodyConstructionInfo info(0, groundMotionState.get(), groundShape.get(), btVector3(0, 0, 0));
    info.m_linearDamping = 0;
    info.m_angularDamping = 0;
    info.m_restitution = 0;
    info.m_rollingFriction = 0;
    info.m_spinningFriction = 0;
    groundBody = std::make_unique<btRigidBody>(info);
    groundBody->setFriction(1.0f);
    groundBody->setUserIndex(bodyKindGround);
    dynamicsWorld->addRigidBody(groundBody.get());
}

PhysicsWorld::~PhysicsWorld() {
    // The constraints belong to their ropes; they only leave the world here.
    for (RopeConstraint* rope : ropes) {
        dynamicsWorld->removeConstraint(rope);
        rope->inWorld = false;
    }
    ropes.clear();
    setTerrain(nullptr);
    dynamicsWorld->removeRigidBody(groundBody.get());

    // Every other body should have left with its owner. Take any that did not out now, while
    // the broadphase still exists, so their owners are left with no dangling proxy.
    int leftOver = dynamicsWorld->getNumCollisionObjects();
    if (leftOver > 0) {
        error("PhysicsWorld::~PhysicsWorld: " + std::to_string(leftOver) +
              " bodies were still in the world, removing them");
        auto& objects = dynamicsWorld->getCollisionObjectArray();
        while (objects.size() > 0) {
            btCollisionObject* object = objects[objects.size() - 1];
            if (btRigidBody* body = btRigidBody::upcast(object))
                dynamicsWorld->removeRigidBody(body);
            else
                dynamicsWorld->removeCollisionObject(object);
        }
    }

    if (fixedBodies > 0) {
        error("PhysicsWorld::~PhysicsWorld: " + std::to_string(fixedBodies) +
              " fixed bodies were still in the world, removing them");
        // Only fixed bodies are left in the broadphase's fixed set now.
        btDbvtProxy* proxy = broadphase->m_stageRoots[btDbvtBroadphase::STAGECOUNT];
        while (proxy) {
            btDbvtProxy* next = proxy->links[1];
            removeFixedBody(static_cast<btCollisionObject*>(proxy->m_clientObject));
            proxy = next;
        }
    }

    groundBody.reset();
    groundShape.reset();
    groundMotionState.reset();
    dynamicsWorld.reset();
    solver.reset();
    broadphase.reset();
    dispatcher.reset();
    collisionConfiguration.reset();
    // Last: the pair cache calls it while proxies are destroyed.
    ghostPairCallback.reset();
}

void PhysicsWorld::step(float milliseconds) {
    float seconds = milliseconds / 1000.0f;
    // A not-a-number step would poison Bullet's accumulated time for good.
    if (!(seconds > 0))
        seconds = 0;
    if (seconds > longestStepSeconds)
        seconds = longestStepSeconds;
    // Whatever was put into a body since the last step is seen before it can spread.
    restoreNonFiniteBodies();
    dynamicsWorld->stepSimulation(seconds, mostSubsteps, substepSeconds);
}

namespace {

bool isFinite(btVector3 const& value) {
    return std::isfinite(value.x()) && std::isfinite(value.y()) && std::isfinite(value.z());
}

bool isFinite(btRigidBody const& body) {
    btTransform const& transform = body.getWorldTransform();
    btMatrix3x3 const& basis = transform.getBasis();
    return isFinite(transform.getOrigin()) && isFinite(basis[0]) && isFinite(basis[1]) && isFinite(basis[2]) &&
           isFinite(body.getLinearVelocity()) && isFinite(body.getAngularVelocity());
}

} // namespace

void PhysicsWorld::restoreNonFiniteBodies() {
    auto& bodies = dynamicsWorld->getNonStaticRigidBodies();
    for (int i = 0; i < bodies.size(); i++) {
        btRigidBody* body = bodies[i];
        if (isFinite(*body)) {
            // A sleeping body stays where it fell asleep: its place was kept while it moved.
            if (body->getActivationState() != ISLAND_SLEEPING)
                lastFinite[body].transform = body->getWorldTransform();
            continue;
        }
        // A body that was never finite here (added so) has no place of its own: the origin.
        auto known = lastFinite.try_emplace(body, LastFinite{btTransform::getIdentity(), false}).first;
        btTransform const& back = known->second.transform;
        body->setWorldTransform(back);
        body->setInterpolationWorldTransform(back);
        if (btMotionState* motion = body->getMotionState())
            motion->setWorldTransform(back);
        btVector3 const rest(0, 0, 0);
        body->setLinearVelocity(rest);
        body->setAngularVelocity(rest);
        body->setInterpolationLinearVelocity(rest);
        body->setInterpolationAngularVelocity(rest);
        body->clearForces();
        // Bullet takes a body whose box overflowed out of the simulation for good.
        if (body->getActivationState() == DISABLE_SIMULATION)
            body->forceActivationState(ACTIVE_TAG);
        body->activate(true);
        if (known->second.reported)
            continue;
        known->second.reported = true;
        double now = getTicksMS();
        if (std::string held = restoreLines.takeSummary(now); !held.empty())
            error(held);
        if (!restoreLines.allow(now))
            continue;
        std::string name = "a body";
        if (auto owner = PhysicsBody::ownerOf(body, static_cast<BodyKind>(body->getUserIndex())))
            name = "the body of object " + std::to_string(owner->getID());
        btVector3 const& at = back.getOrigin();
        error("Physics: " + name + " left the numbers (not finite); put back at rest at " + std::to_string(at.x()) +
              " " + std::to_string(at.y()) + " " + std::to_string(at.z()));
    }
}

void PhysicsWorld::substepStarting(btDynamicsWorld* world, float timeStep) {
    auto* self = static_cast<PhysicsWorld*>(world->getWorldUserInfo());
    // Whenever a body falls asleep and joins the fixed set, the broadphase would re-insert a
    // hundredth of that set's leaves on each of the next hundred substeps: with a few hundred
    // thousand brick chunks, steps of tens of milliseconds. The set is kept balanced where it
    // grows (addFixedBody), so that work is not needed; the pairs found do not depend on it.
    if (self)
        self->broadphase->m_fixedleft = 0;
    if (self && self->beforeSubstep)
        self->beforeSubstep(timeStep);
}

void PhysicsWorld::substepFinished(btDynamicsWorld* world, float timeStep) {
    auto* self = static_cast<PhysicsWorld*>(world->getWorldUserInfo());
    if (!self)
        return;
    self->restoreNonFiniteBodies();
    self->keepAboveTerrain();
    if (self->afterSubstep)
        self->afterSubstep(timeStep);
}

void PhysicsWorld::keepAboveTerrain() {
    if (!terrain)
        return;
    auto& bodies = dynamicsWorld->getNonStaticRigidBodies();
    for (int i = 0; i < bodies.size(); i++) {
        btRigidBody* body = bodies[i];
        if (body->getCollisionFlags() &
            (btCollisionObject::CF_KINEMATIC_OBJECT | btCollisionObject::CF_NO_CONTACT_RESPONSE))
            continue;
        btBroadphaseProxy* proxy = body->getBroadphaseHandle();
        if (!proxy || !(proxy->m_collisionFilterMask & btBroadphaseProxy::StaticFilter))
            continue;

        btTransform transform = body->getWorldTransform();
        btVector3 origin = transform.getOrigin();
        float ground = terrain->heightAt(origin.x(), origin.z());
        // A body that is not anywhere (or ground that is not) gives no sound place to move to.
        if (!std::isfinite(ground) || !std::isfinite(origin.y()) || origin.y() >= ground)
            continue;

        btVector3 boxMin, boxMax;
        body->getAabb(boxMin, boxMax);
        origin.setY(origin.y() + ground - boxMin.y());
        transform.setOrigin(origin);
        body->setWorldTransform(transform);
        body->setInterpolationWorldTransform(transform);

        btVector3 velocity = body->getLinearVelocity();
        if (velocity.y() < 0) {
            velocity.setY(0);
            body->setLinearVelocity(velocity);
            body->setInterpolationLinearVelocity(velocity);
        }
        body->activate();
    }
}

bool PhysicsWorld::setTerrain(std::shared_ptr<Terrain> newTerrain) {
    if (newTerrain && newTerrain->bodiesWorld() && newTerrain->bodiesWorld() != this) {
        error("PhysicsWorld::setTerrain: the terrain " + newTerrain->folderName +
              " is already in another physics world; each world needs its own terrain");
        return false;
    }
    groundChangeCount++;

    if (terrain) {
        for (auto const& body : terrain->bodies)
            removeBody(body.get());
        terrain->setBodiesWorld(nullptr);
        dynamicsWorld->addRigidBody(groundBody.get());
    }

    terrain = std::move(newTerrain);
    if (!terrain || terrain->makeBodies().empty()) {
        terrain.reset();
        return true;
    }

    dynamicsWorld->removeRigidBody(groundBody.get());
    for (auto const& body : terrain->bodies)
        dynamicsWorld->addRigidBody(body.get());
    terrain->setBodiesWorld(this);
    return true;
}

bool PhysicsWorld::hasBody(btCollisionObject const* object) const {
    if (!object)
        return false;
    int index = object->getWorldArrayIndex();
    auto const& objects = dynamicsWorld->getCollisionObjectArray();
    return index >= 0 && index < objects.size() && objects[index] == object;
}

bool PhysicsWorld::removeBody(btRigidBody* body) {
    if (!hasBody(body)) {
        error("PhysicsWorld::removeBody: the body is not in this physics world");
        return false;
    }
    dropRopesOf(body);
    dynamicsWorld->removeRigidBody(body);
    lastFinite.erase(body);
    groundChangeCount++;
    return true;
}

void PhysicsWorld::dropRopesOf(btCollisionObject const* body) {
    for (size_t i = 0; i < ropes.size();) {
        RopeConstraint* rope = ropes[i];
        if (&rope->getRigidBodyA() == body || &rope->getRigidBodyB() == body) {
            dynamicsWorld->removeConstraint(rope);
            rope->inWorld = false;
            ropes.erase(ropes.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
            i++;
        }
    }
}

void PhysicsWorld::addRope(RopeConstraint* constraint) {
    if (!constraint || constraint->inWorld)
        return;
    dynamicsWorld->addConstraint(constraint, false);
    constraint->inWorld = true;
    ropes.push_back(constraint);
}

void PhysicsWorld::removeRope(RopeConstraint* constraint) {
    if (!constraint || !constraint->inWorld)
        return;
    if (std::find(ropes.begin(), ropes.end(), constraint) == ropes.end()) {
        error("PhysicsWorld::removeRope: the rope constraint is in another physics world");
        return;
    }
    dynamicsWorld->removeConstraint(constraint);
    constraint->inWorld = false;
    ropes.erase(std::remove(ropes.begin(), ropes.end(), constraint), ropes.end());
}

bool PhysicsWorld::contactAdded(btManifoldPoint& point, btCollisionObjectWrapper const* object0, int part0, int index0,
                                btCollisionObjectWrapper const* object1, int part1, int index1) {
    bool brick = object0->getCollisionObject()->getUserIndex() == bodyKindBrick ||
                 object1->getCollisionObject()->getUserIndex() == bodyKindBrick;
    if (brick)
        return brickContactAdded && brickContactAdded(point, object0, part0, index0, object1, part1, index1);
    return Terrain::keepOutOfGround(point, object0, part0, index0, object1, part1, index1);
}

} // namespace qvl::simulation
