// Two compounds: a body whose compound has one box (a player, a dynamic) against a brick chunk's
// compound is paired child by child without Bullet's compound-compound algorithm, and every
// contact, manifold and motion comes out as that algorithm made them.
#include "simulation/CompoundCompoundCollision.h"

#include <memory>
#include <vector>

#include <BulletCollision/CollisionDispatch/btCompoundCompoundCollisionAlgorithm.h>
#include <BulletCollision/CollisionShapes/btCompoundShape.h>
#include <gtest/gtest.h>

#include "simulation/DynamicType.h"
#include "simulation/PhysicsBody.h"
#include "simulation/PhysicsWorld.h"

namespace qvl::simulation {
namespace {

// Eight by eight plates of 1 × 0.4 × 1 with their tops at y 0.4, and a 1 × 2 × 1 brick standing
// on the plate at (2, 2): one compound with a tree, as a brick chunk is, added as a fixed body.
struct Chunk {
    btBoxShape plate{btVector3(0.5f, 0.2f, 0.5f)};
    btBoxShape wall{btVector3(0.5f, 1.0f, 0.5f)};
    btCompoundShape compound{true};
    btCollisionObject object;

    Chunk() {
        for (int x = 0; x < 8; x++)
            for (int z = 0; z < 8; z++)
                compound.addChildShape(btTransform(btQuaternion::getIdentity(), btVector3(x + 0.5f, 0.2f, z + 0.5f)),
                                       &plate);
        compound.addChildShape(btTransform(btQuaternion::getIdentity(), btVector3(2.5f, 1.4f, 2.5f)), &wall);
        object.setCollisionShape(&compound);
        object.setUserIndex(bodyKindBrick);
        object.setFriction(1.0f);
    }
};

struct Case {
    char const* name;
    btTransform place;
    btVector3 velocity;
    bool playerFirst = false; // the mover's proxy made before the chunk's (it is body 0 of the pair)
    bool turns = false;       // free to turn (a dynamic), else upright as a player
    bool twoBoxes = false;    // a compound of two boxes, which Bullet's algorithm handles
};

// One mover (a compound of one box offset from its origin, as a player's shape is, or of two)
// over the chunk in a world of its own.
struct Scene {
    std::shared_ptr<PhysicsWorld> world = std::make_shared<PhysicsWorld>();
    Chunk chunk;
    btBoxShape second{btVector3(0.3f, 0.3f, 0.3f)};
    std::unique_ptr<PhysicsBody> mover;

    Scene(Case const& c, bool bulletsOwn) {
        static btCompoundCompoundCollisionAlgorithm::CreateFunc bullet;
        if (bulletsOwn)
            world->dispatcher->registerCollisionCreateFunc(COMPOUND_SHAPE_PROXYTYPE, COMPOUND_SHAPE_PROXYTYPE, &bullet);
        auto shape = std::make_shared<BoxCompoundShape>(btVector3(0.4f, 1.1f, 0.4f), btVector3(0, 1.1f, 0));
        if (c.twoBoxes)
            shape->addChildShape(btTransform(btQuaternion::getIdentity(), btVector3(0.5f, 0.3f, 0)), &second);
        btVector3 inertia;
        shape->calculateLocalInertia(2, inertia);
        mover = std::make_unique<PhysicsBody>(bodyKindDynamic, shape, 2.0f, inertia,
                                              std::make_unique<btDefaultMotionState>(c.place));
        if (!c.turns)
            mover->get()->setAngularFactor(0);
        mover->get()->setFriction(0.8f);
        mover->get()->setLinearVelocity(c.velocity);
        if (!c.playerFirst)
            world->addFixedBody(&chunk.object);
        mover->addTo(world);
        if (c.playerFirst)
            world->addFixedBody(&chunk.object);
    }
    ~Scene() {
        mover->removeFromWorld();
        world->removeFixedBody(&chunk.object);
    }

    btCollisionAlgorithm* pairAlgorithm() {
        btBroadphasePair* pair = world->broadphase->getOverlappingPairCache()->findPair(
            chunk.object.getBroadphaseHandle(), mover->get()->getBroadphaseHandle());
        return pair ? pair->m_algorithm : nullptr;
    }
};

struct Point {
    btVector3 onA, onB, normal;
    btScalar distance;
    int part0, part1, index0, index1;
    bool operator==(Point const&) const = default;
};

struct Manifold {
    bool moverFirst;
    std::vector<Point> points;
    bool operator==(Manifold const&) const = default;
};

// The manifolds between the mover and the chunk, in the dispatcher's order.
std::vector<Manifold> contactsOf(Scene const& scene) {
    std::vector<Manifold> found;
    btCollisionDispatcher const& dispatcher = *scene.world->dispatcher;
    for (int index = 0; index < dispatcher.getNumManifolds(); index++) {
        btPersistentManifold const* manifold = dispatcher.getManifoldByIndexInternal(index);
        if (manifold->getBody0() != scene.mover->get() && manifold->getBody1() != scene.mover->get())
            continue;
        Manifold one{manifold->getBody0() == scene.mover->get(), {}};
        for (int point = 0; point < manifold->getNumContacts(); point++) {
            btManifoldPoint const& p = manifold->getContactPoint(point);
            one.points.push_back({p.getPositionWorldOnA(), p.getPositionWorldOnB(), p.m_normalWorldOnB, p.getDistance(),
                                  p.m_partId0, p.m_partId1, p.m_index0, p.m_index1});
        }
        found.push_back(one);
    }
    return found;
}

// Standing across a seam, walking into the standing brick turned, falling onto the chunk's
// corner tumbling, and a two-box compound: two worlds step side by side, one with Bullet's own
// algorithm, and agree on every contact and every place after every step.
TEST(CompoundCompoundCollision, ContactsAndMotionAreBulletsOwn) {
    btQuaternion const turned(btVector3(0, 1, 0), 0.6f);
    btQuaternion const tilted(btVector3(1, 0.2f, 0.5f).normalized(), 0.8f);
    for (Case const& c : {
             Case{"standing across a seam", btTransform(btQuaternion::getIdentity(), btVector3(4, 0.39f, 4.02f)),
                  btVector3(0, 0, 0)},
             Case{"walking into a brick turned", btTransform(turned, btVector3(3.6f, 0.41f, 2.7f)),
                  btVector3(-3, 0, 0.5f), true},
             Case{"tumbling onto the corner", btTransform(tilted, btVector3(0.2f, 1.0f, 0.3f)),
                  btVector3(0.5f, -2, 0.2f), false, true},
             Case{"two boxes", btTransform(turned, btVector3(5, 0.45f, 5)), btVector3(1, 0, 0), true, true, true},
         }) {
        SCOPED_TRACE(c.name);
        Scene ours(c, false);
        Scene bullets(c, true);
        bool touched = false;
        for (int frame = 0; frame < 90; frame++) {
            ours.world->step(1000.0f / 60.0f);
            bullets.world->step(1000.0f / 60.0f);
            std::vector<Manifold> const contacts = contactsOf(ours);
            ASSERT_EQ(contacts, contactsOf(bullets)) << "frame " << frame;
            ASSERT_EQ(ours.mover->get()->getWorldTransform(), bullets.mover->get()->getWorldTransform())
                << "frame " << frame;
            for (Manifold const& manifold : contacts)
                touched |= !manifold.points.empty();
        }
        EXPECT_TRUE(touched);
        auto const* algorithm = dynamic_cast<CompoundCompoundCollision const*>(ours.pairAlgorithm());
        ASSERT_NE(algorithm, nullptr);
        EXPECT_EQ(algorithm->pairsALoneChild(), !c.twoBoxes);
        EXPECT_EQ(dynamic_cast<CompoundCompoundCollision const*>(bullets.pairAlgorithm()), nullptr);
    }
}

// A player's box set on the plates stays up on them, pairs only the plates under it (named by
// their part index on the chunk's side) and lets go of them when lifted away.
TEST(CompoundCompoundCollision, ALoneBoxRestsOnThePlatesUnderItAndLetsGo) {
    Scene scene(Case{"resting", btTransform(btQuaternion::getIdentity(), btVector3(4, 0.5f, 4)), btVector3(0, 0, 0)},
                false);
    for (int frame = 0; frame < 60; frame++)
        scene.world->step(1000.0f / 60.0f);
    EXPECT_NEAR(scene.mover->get()->getWorldTransform().getOrigin().y(), 0.4f, 0.02f);
    std::vector<int> parts;
    for (Manifold const& manifold : contactsOf(scene))
        for (Point const& point : manifold.points)
            if (point.distance < 0.01f)
                parts.push_back(manifold.moverFirst ? point.index1 : point.index0);
    ASSERT_FALSE(parts.empty());
    // The box spans x and z 3.6 to 4.4: the plates at (3, 3), (3, 4), (4, 3) and (4, 4).
    for (int part : parts)
        EXPECT_TRUE(part == 3 * 8 + 3 || part == 3 * 8 + 4 || part == 4 * 8 + 3 || part == 4 * 8 + 4) << part;

    // Still inside the chunk's box (the standing brick reaches y 2.4), clear of the plates.
    btRigidBody* body = scene.mover->get();
    body->setWorldTransform(btTransform(btQuaternion::getIdentity(), btVector3(4, 0.7f, 4)));
    body->setLinearVelocity(btVector3(0, 0, 0));
    body->activate(true);
    scene.world->step(1000.0f / 60.0f);
    EXPECT_TRUE(contactsOf(scene).empty());
    btCollisionAlgorithm* algorithm = scene.pairAlgorithm();
    ASSERT_NE(algorithm, nullptr);
    btManifoldArray manifolds;
    algorithm->getAllContactManifolds(manifolds);
    EXPECT_EQ(manifolds.size(), 0);
}

} // namespace
} // namespace qvl::simulation
