#include <memory>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "SimulationTestSupport.h"
#include "simulation/IgnoringRayCallback.h"
#include "simulation/PhysicsBody.h"
#include "simulation/PhysicsWorld.h"

namespace qvl::simulation {
namespace {

using test::flatTerrain;

// A world with static boxes placed by the test, queried without stepping.
class QueryWorld : public ::testing::Test {
protected:
    PhysicsBody* box(btVector3 const& at, btVector3 const& halfExtents, float mass = 0, int group = 0, int mask = 0) {
        auto shape = std::make_shared<btBoxShape>(halfExtents);
        btVector3 inertia(0, 0, 0);
        if (mass > 0)
            shape->calculateLocalInertia(mass, inertia);
        btTransform place;
        place.setIdentity();
        place.setOrigin(at);
        auto body = std::make_unique<PhysicsBody>(bodyKindStatic, shape, mass, inertia,
                                                  std::make_unique<btDefaultMotionState>(place));
        bool added = group ? body->addTo(world, group, mask) : body->addTo(world);
        EXPECT_TRUE(added);
        bodies.push_back(std::move(body));
        return bodies.back().get();
    }
    // Brick debris as the client makes it.
    PhysicsBody* debris(btVector3 const& at) { return box(at, {0.5f, 0.5f, 0.5f}, 1, debrisGroup, 1 | 2 | 8); }

    std::shared_ptr<PhysicsWorld> world = std::make_shared<PhysicsWorld>();
    std::vector<std::unique_ptr<PhysicsBody>> bodies;
};

TEST_F(QueryWorld, RayHitFraction) {
    btVector3 from(0, 5, 0), to(10, 5, 0);
    EXPECT_EQ(world->rayHitFraction(from, to, nullptr, nullptr), 1.0f);
    PhysicsBody* near = box({5, 5, 0}, {1, 1, 1});
    PhysicsBody* far = box({8, 5, 0}, {0.5f, 1, 1});
    debris({2, 5, 0});
    EXPECT_NEAR(world->rayHitFraction(from, to, nullptr, nullptr), 0.4f, 1e-4f);
    EXPECT_NEAR(world->rayHitFraction(from, to, near->get(), nullptr), 0.75f, 1e-4f);
    EXPECT_NEAR(world->rayHitFraction(from, to, far->get(), near->get()), 1.0f, 1e-6f);
}

TEST_F(QueryWorld, RaysMergeTheTerrain) {
    ASSERT_TRUE(world->setTerrain(flatTerrain(3)));
    btVector3 from(1, 10, 1), to(1, -10, 1);
    // The terrain nearer than every body gives the answer.
    PhysicsBody* below = box({1, -5, 1}, {1, 1, 1});
    EXPECT_NEAR(world->rayHitFraction(from, to, nullptr, nullptr), 0.35f, 1e-5f);
    // A body above the terrain is nearer.
    PhysicsBody* above = box({1, 6, 1}, {1, 1, 1});
    EXPECT_NEAR(world->rayHitFraction(from, to, nullptr, nullptr), 0.15f, 1e-5f);

    btVector3 point(9, 9, 9), normal(9, 9, 9);
    btCollisionObject* hit = world->doRaycast(from, to, above->get(), point, normal, nullptr);
    ASSERT_NE(hit, nullptr);
    EXPECT_EQ(hit->getUserIndex(), bodyKindGround);
    EXPECT_NEAR(point.y(), 3.0f, 1e-4f);
    EXPECT_NEAR(normal.y(), 1.0f, 1e-6f);
    EXPECT_NE(hit, below->get());

    // A caller's own callback gets the terrain as an ordinary result.
    btCollisionWorld::ClosestRayResultCallback callback(btVector3(-3, 8, 2), btVector3(-3, -2, 2));
    world->rayTest(btVector3(-3, 8, 2), btVector3(-3, -2, 2), callback);
    ASSERT_TRUE(callback.hasHit());
    EXPECT_EQ(callback.m_collisionObject->getUserIndex(), bodyKindGround);
    EXPECT_NEAR(callback.m_closestHitFraction, 0.5f, 1e-5f);
    EXPECT_NEAR(callback.m_hitPointWorld.y(), 3.0f, 1e-4f);
    EXPECT_NEAR(callback.m_hitNormalWorld.y(), 1.0f, 1e-6f);
    // Group filtering of the caller's callback applies to the terrain as well.
    btCollisionWorld::ClosestRayResultCallback picky(btVector3(-3, 8, 2), btVector3(-3, -2, 2));
    picky.m_collisionFilterMask = btBroadphaseProxy::DefaultFilter;
    world->rayTest(btVector3(-3, 8, 2), btVector3(-3, -2, 2), picky);
    EXPECT_FALSE(picky.hasHit());
}

TEST_F(QueryWorld, DoRaycastIgnoresBodiesAndLeavesOutputsOnAMiss) {
    PhysicsBody* front = box({4, 5, 0}, {1, 1, 1});
    PhysicsBody* back = box({8, 5, 0}, {1, 1, 1});
    debris({2, 5, 0});
    btVector3 from(0, 5, 0), to(10, 5, 0);
    btVector3 point, normal;

    EXPECT_EQ(world->doRaycast(from, to, nullptr, point, normal, nullptr), front->get());
    EXPECT_NEAR(point.x(), 3.0f, 1e-4f);
    EXPECT_EQ(world->doRaycast(from, to, front->get(), point, normal, nullptr), back->get());
    EXPECT_NEAR(point.x(), 7.0f, 1e-4f);
    EXPECT_NEAR(normal.x(), -1.0f, 1e-5f);
    EXPECT_EQ(world->doRaycast(from, to, front->get()), back->get());

    btVector3 keptPoint(1, 2, 3), keptNormal(4, 5, 6);
    EXPECT_EQ(world->doRaycast(from, to, front->get(), keptPoint, keptNormal, back->get()), nullptr);
    EXPECT_EQ(keptPoint, btVector3(1, 2, 3));
    EXPECT_EQ(keptNormal, btVector3(4, 5, 6));
}

TEST_F(QueryWorld, SolidThickness) {
    PhysicsBody* wall = box({5, 5, 0}, {1, 2, 2});
    debris({2, 5, 0});
    EXPECT_NEAR(world->solidThickness({0, 5, 0}, {10, 5, 0}, nullptr, nullptr), 2.0f, 1e-4f);
    EXPECT_EQ(world->solidThickness({0, 5, 0}, {10, 5, 0}, wall->get(), nullptr), 0.0f);
    // Starting inside the wall: it adds nothing.
    EXPECT_EQ(world->solidThickness({5, 5, 0}, {10, 5, 0}, nullptr, nullptr), 0.0f);
    // Entering without leaving adds nothing either.
    EXPECT_EQ(world->solidThickness({0, 5, 0}, {5, 5, 0}, nullptr, nullptr), 0.0f);
    EXPECT_EQ(world->solidThickness({0, 5, 0}, {0, 5, 0}, nullptr, nullptr), 0.0f);
    box({8, 5, 0}, {0.5f, 2, 2});
    EXPECT_NEAR(world->solidThickness({0, 5, 0}, {10, 5, 0}, nullptr, nullptr), 3.0f, 1e-4f);
}

TEST_F(QueryWorld, BoxSweepAgainstAWall) {
    PhysicsBody* wall = box({5, 5, 0}, {0.5f, 5, 5});
    PhysicsBody* mover = box({4, 5, 0}, {0.5f, 0.5f, 0.5f}, 1);
    btVector3 half(0.5f, 0.5f, 0.5f);
    auto at = [](float x) {
        btTransform t;
        t.setIdentity();
        t.setOrigin(btVector3(x, 5, 0));
        return t;
    };

    // Touching the wall and moving away: no hit.
    EXPECT_EQ(world->boxSweepTest(half, at(4), at(2), mover->get()), nullptr);
    // Moving into it: the wall at once.
    BoxSweepHit into = world->boxSweep(half, at(4), at(8), mover->get(), {}, queryGroup, queryMask);
    EXPECT_EQ(into.object, wall->get());
    EXPECT_LT(into.fraction, 0.01f);

    BoxSweepHit fromAfar = world->boxSweep(half, at(0), at(8), mover->get(), {}, queryGroup, queryMask);
    EXPECT_EQ(fromAfar.object, wall->get());
    EXPECT_NEAR(fromAfar.fraction, 0.5f, 0.01f);
    EXPECT_NEAR(fromAfar.normal.x(), -1.0f, 1e-3f);
    EXPECT_NEAR(fromAfar.point.x(), 4.5f, 0.05f);

    // Asking only whether the way is blocked: leaving the wall is no hit, a block behind is.
    EXPECT_FALSE(world->boxSweepMeets(half, at(4), at(2), mover->get(), queryGroup, queryMask));
    EXPECT_TRUE(world->boxSweepMeets(half, at(4), at(8), mover->get(), queryGroup, queryMask));
    PhysicsBody* behind = box({1.5f, 5, 0}, {0.5f, 0.5f, 0.5f});
    EXPECT_TRUE(world->boxSweepMeets(half, at(4), at(2), mover->get(), queryGroup, queryMask));
    behind->removeFromWorld();

    // A filter that refuses the wall, and brick debris, are passed through.
    debris({2, 5, 0});
    BoxSweepHit filtered = world->boxSweep(
        half, at(0), at(8), mover->get(), [&](btCollisionObject const* o) { return o == wall->get(); }, queryGroup,
        queryMask);
    EXPECT_EQ(filtered.object, nullptr);
    EXPECT_EQ(filtered.fraction, 1.0f);
    EXPECT_EQ(filtered.normal, btVector3(0, 1, 0));
}

// Sweeps leave out the pieces of a compound body that the moving box cannot reach in time; the
// closest hit, its piece and its normal must stay what Bullet's own test of every piece finds,
// and a sweep that ends at its first hit must hit exactly when that one does.
// Turned boxes (whose bounds overstate them) move every way through a compound of upright and
// turned pieces and a wedge, most of them touching or crossing a piece.
TEST_F(QueryWorld, BoxSweepsThroughACompoundFindWhatBulletFinds) {
    auto compound = std::make_shared<btCompoundShape>(true);
    std::vector<std::unique_ptr<btCollisionShape>> pieces;
    std::mt19937 random(58);
    auto uniform = [&](float low, float high) { return std::uniform_real_distribution<float>(low, high)(random); };
    for (int index = 0; index < 80; index++) {
        btVector3 half(uniform(0.25f, 2), uniform(0.1f, 1.5f), uniform(0.25f, 2));
        pieces.push_back(std::make_unique<btBoxShape>(half));
        float yaw = index % 4 == 3 ? uniform(0, 6.3f) : float(index % 4) * 1.5707963f;
        btTransform place(btQuaternion(btVector3(0, 1, 0), yaw),
                          btVector3(uniform(-8, 8), uniform(0, 4), uniform(-8, 8)));
        compound->addChildShape(place, pieces.back().get());
    }
    auto wedge = std::make_unique<btConvexHullShape>();
    for (btVector3 corner : {btVector3(-1, 0, -1), btVector3(1, 0, -1), btVector3(-1, 0, 1), btVector3(1, 0, 1),
                             btVector3(-1, 1.5f, -1), btVector3(1, 1.5f, -1)})
        wedge->addPoint(corner);
    compound->addChildShape(btTransform(btQuaternion::getIdentity(), btVector3(0, 1, 0)), wedge.get());
    btTransform origin(btQuaternion::getIdentity(), btVector3(3, 6, -2));
    auto body = std::make_unique<PhysicsBody>(bodyKindStatic, compound, 0, btVector3(0, 0, 0),
                                              std::make_unique<btDefaultMotionState>(origin));
    ASSERT_TRUE(body->addTo(world));
    PhysicsBody* mover = box({500, 500, 500}, {0.5f, 0.5f, 0.5f}, 1);

    // Bullet's closest hit with the rules of a sweep: not the mover, and no surface it leaves.
    struct Reference : public btCollisionWorld::ClosestConvexResultCallback {
        btCollisionObject const* me = nullptr;
        int part = -1;
        using ClosestConvexResultCallback::ClosestConvexResultCallback;
        bool needsCollision(btBroadphaseProxy* proxy) const override {
            return proxy->m_clientObject != me && ClosestConvexResultCallback::needsCollision(proxy);
        }
        btScalar addSingleResult(btCollisionWorld::LocalConvexResult& result, bool inWorld) override {
            btVector3 normal =
                inWorld ? result.m_hitNormalLocal
                        : result.m_hitCollisionObject->getWorldTransform().getBasis() * result.m_hitNormalLocal;
            if (normal.dot(m_convexToWorld - m_convexFromWorld) >= 0)
                return 1;
            part = partOf(result.m_localShapeInfo);
            return ClosestConvexResultCallback::addSingleResult(result, inWorld);
        }
    };

    int hits = 0, sweeps = 600;
    for (int sweep = 0; sweep < sweeps; sweep++) {
        btVector3 half(uniform(0.3f, 1), uniform(0.3f, 1.5f), uniform(0.3f, 1));
        btQuaternion rotation(btVector3(0, 1, 0), uniform(0, 6.3f));
        if (sweep % 3 == 0)
            rotation = rotation * btQuaternion(btVector3(1, 0, 0), uniform(-1.6f, 1.6f));
        btVector3 start = origin.getOrigin() + btVector3(uniform(-9, 9), uniform(-1, 5), uniform(-9, 9));
        btVector3 motion = btVector3(uniform(-1, 1), uniform(-1, 1), uniform(-1, 1)) * uniform(0.05f, 4);
        if (sweep % 4 == 0)
            motion.setY(0);
        btTransform from(rotation, start), to(rotation, start + motion);

        BoxSweepHit hit = world->boxSweep(half, from, to, mover->get(), {}, queryGroup, queryMask);
        Reference reference(from.getOrigin(), to.getOrigin());
        reference.me = mover->get();
        reference.m_collisionFilterGroup = queryGroup;
        reference.m_collisionFilterMask = queryMask;
        btBoxShape shape(half);
        world->dynamicsWorld->convexSweepTest(&shape, from, to, reference, 0.0f);

        SCOPED_TRACE("sweep " + std::to_string(sweep));
        ASSERT_EQ(hit.object, reference.hasHit() ? reference.m_hitCollisionObject : nullptr);
        EXPECT_EQ(world->boxSweepMeets(half, from, to, mover->get(), queryGroup, queryMask), hit.object != nullptr);
        if (!hit.object)
            continue;
        hits += hit.object == body->get();
        EXPECT_EQ(hit.part, reference.part);
        EXPECT_EQ(hit.fraction, reference.m_closestHitFraction);
        EXPECT_EQ(hit.normal, reference.m_hitNormalWorld);
    }
    // The table is worth something only when many sweeps meet the pieces.
    EXPECT_GT(hits, sweeps / 4);
}

TEST_F(QueryWorld, ContactsAndTouching) {
    PhysicsBody* body = box({0, 5, 0}, {1, 1, 1}, 1);
    PhysicsBody* left = box({-1.8f, 5, 0}, {1, 1, 1}); // overlaps by 0.2
    PhysicsBody* right = box({1.9f, 5, 0}, {1, 1, 1}); // overlaps by 0.1
    PhysicsBody* far = box({10, 5, 0}, {1, 1, 1});
    world->dynamicsWorld->performDiscreteCollisionDetection();

    btVector3 point(7, 7, 7), normal(7, 7, 7);
    btCollisionObject* first = world->getFirstContact(body->get(), 0, point, normal, {});
    ASSERT_TRUE(first == left->get() || first == right->get());
    // The normal points from the other body towards the one asked about.
    float side = first == left->get() ? 1.0f : -1.0f;
    EXPECT_NEAR(normal.x(), side, 1e-3f);
    EXPECT_EQ(normal.w(), 0.0f);

    btRigidBody* other = first == left->get() ? right->get() : left->get();
    EXPECT_EQ(
        world->getFirstContact(body->get(), 0, point, normal, [&](btCollisionObject const* b) { return b == first; }),
        other);
    // Without contact response a body is passed over as well.
    other->setCollisionFlags(other->getCollisionFlags() | btCollisionObject::CF_NO_CONTACT_RESPONSE);
    btVector3 keptPoint(1, 1, 1), keptNormal(2, 2, 2);
    EXPECT_EQ(world->getFirstContact(body->get(), 0, keptPoint, keptNormal,
                                     [&](btCollisionObject const* b) { return b == first; }),
              nullptr);
    EXPECT_EQ(keptPoint, btVector3(1, 1, 1));
    EXPECT_EQ(keptNormal, btVector3(2, 2, 2));

    // Touching ignores contact response but needs penetration.
    std::vector<btCollisionObject*> touching = world->getTouching(body->get());
    EXPECT_EQ(touching.size(), 2u);
    for (btCollisionObject* t : touching) {
        EXPECT_NE(t, far->get());
        EXPECT_NE(t, world->groundBody.get());
    }
}

// Compound bodies of a few boxes each, some turned, built twice: with Bullet's tree of children
// and without one (as a brick chunk of a few bricks is). Rays and box sweeps must meet the same
// body, child, point and normal in both: the queries pass over the children of a compound without
// a tree by their boxes, as the tree would.
class CompoundsWithAndWithoutTree : public ::testing::Test {
protected:
    struct Compounds {
        std::shared_ptr<PhysicsWorld> world = std::make_shared<PhysicsWorld>();
        std::vector<std::unique_ptr<btCompoundShape>> shapes;
        std::vector<std::unique_ptr<btRigidBody>> bodies;

        ~Compounds() {
            for (auto& body : bodies)
                world->removeBody(body.get());
        }
        int indexOf(btCollisionObject const* object) const {
            for (size_t i = 0; i < bodies.size(); i++)
                if (bodies[i].get() == object)
                    return static_cast<int>(i);
            return -1;
        }
    };

    void build(Compounds& compounds, bool withTree) {
        std::mt19937 random(17);
        std::uniform_real_distribution<float> half(0.2f, 1.5f), across(0.0f, 16.0f), up(0.0f, 6.0f), turn(0.0f, 6.28f);
        for (int cx = 0; cx < 10; cx++) {
            for (int cz = 0; cz < 10; cz++) {
                auto shape = std::make_unique<btCompoundShape>(withTree, 0);
                int const children = 1 + static_cast<int>(random() % 7);
                for (int i = 0; i < children; i++) {
                    auto& box = boxes.emplace_back(
                        std::make_unique<btBoxShape>(btVector3(half(random), half(random), half(random))));
                    btQuaternion rotation =
                        random() % 2 ? btQuaternion(btVector3(0, 1, 0), turn(random)) : btQuaternion::getIdentity();
                    shape->addChildShape(btTransform(rotation, btVector3(across(random), up(random), across(random))),
                                         box.get());
                }
                // Every third body turned about y: the children's
                // boxes are looked at in its own space.
                btTransform place(cx % 3 == 0 ? btQuaternion(btVector3(0, 1, 0), 0.7f) : btQuaternion::getIdentity(),
                                  btVector3(float(cx) * 16, 0, float(cz) * 16));
                btRigidBody::btRigidBodyConstructionInfo info(0, nullptr, shape.get(), btVector3(0, 0, 0));
                info.m_startWorldTransform = place;
                auto body = std::make_unique<btRigidBody>(info);
                // Brick chunks: the solid thickness pairs each child's entry with its own exit.
                body->setUserIndex(bodyKindBrick);
                compounds.world->dynamicsWorld->addRigidBody(body.get());
                compounds.shapes.push_back(std::move(shape));
                compounds.bodies.push_back(std::move(body));
            }
        }
    }

    std::vector<std::unique_ptr<btBoxShape>> boxes; // shared by both worlds
};

TEST_F(CompoundsWithAndWithoutTree, RaysAndSweepsMeetTheSameChildren) {
    Compounds tree, flat;
    build(tree, true);
    build(flat, false);
    ASSERT_TRUE(tree.shapes[0]->getDynamicAabbTree());
    ASSERT_FALSE(flat.shapes[0]->getDynamicAabbTree());
    // The sweeps' moving body, far from everything.
    btBoxShape moverShape(btVector3(0.5f, 0.5f, 0.5f));
    btRigidBody::btRigidBodyConstructionInfo moverInfo(1, nullptr, &moverShape, btVector3(1, 1, 1));
    moverInfo.m_startWorldTransform = btTransform(btQuaternion::getIdentity(), btVector3(-500, 0, -500));
    btRigidBody mover(moverInfo);

    std::mt19937 random(23);
    std::uniform_real_distribution<float> where(-5.0f, 165.0f), slant(-12.0f, 12.0f), height(0.0f, 7.0f);
    int rayHits = 0, sweepHits = 0;
    for (int i = 0; i < 3000; i++) {
        btVector3 from, to;
        if (i % 2 == 0) { // down at a slant
            from = btVector3(where(random), 12, where(random));
            to = from + btVector3(slant(random), -14, slant(random));
        } else { // across, through the bodies' middles
            from = btVector3(where(random), height(random), where(random));
            to = from + btVector3(slant(random) * 3, 0, slant(random) * 3);
        }
        btVector3 treePoint, treeNormal, flatPoint, flatNormal;
        int treePart = -1, flatPart = -1;
        btCollisionObject* treeHit = tree.world->doRaycast(from, to, nullptr, treePoint, treeNormal, nullptr, treePart);
        btCollisionObject* flatHit = flat.world->doRaycast(from, to, nullptr, flatPoint, flatNormal, nullptr, flatPart);
        ASSERT_EQ(tree.indexOf(treeHit), flat.indexOf(flatHit)) << "ray " << i;
        if (treeHit) {
            rayHits++;
            EXPECT_EQ(treePart, flatPart) << "ray " << i;
            EXPECT_LT((treePoint - flatPoint).length(), 1e-4f) << "ray " << i;
            EXPECT_LT((treeNormal - flatNormal).length(), 1e-4f) << "ray " << i;
        }
        EXPECT_NEAR(tree.world->solidThickness(from, to, nullptr, nullptr),
                    flat.world->solidThickness(from, to, nullptr, nullptr), 1e-3f)
            << "ray " << i;

        btTransform start(btQuaternion(btVector3(0, 1, 0), 0.3f * float(i % 5)), from);
        btTransform end(start.getRotation(), to);
        btVector3 const half(0.3f, 0.4f, 0.3f);
        BoxSweepHit treeSweep = tree.world->boxSweep(half, start, end, &mover, {}, queryGroup, queryMask);
        BoxSweepHit flatSweep = flat.world->boxSweep(half, start, end, &mover, {}, queryGroup, queryMask);
        ASSERT_EQ(tree.indexOf(treeSweep.object), flat.indexOf(flatSweep.object)) << "sweep " << i;
        if (treeSweep.object) {
            sweepHits++;
            EXPECT_EQ(treeSweep.part, flatSweep.part) << "sweep " << i;
            EXPECT_NEAR(treeSweep.fraction, flatSweep.fraction, 1e-5f) << "sweep " << i;
        }
    }
    // Most of them meet something.
    EXPECT_GT(rayHits, 1000);
    EXPECT_GT(sweepHits, 1000);
}

} // namespace
} // namespace qvl::simulation
