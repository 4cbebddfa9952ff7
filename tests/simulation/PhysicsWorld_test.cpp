#include "simulation/PhysicsWorld.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "SimulationTestSupport.h"
#include "simulation/PhysicsBody.h"
#include "simulation/RopeConstraint.h"
#include "simulation/SimObject.h"

namespace qvl::simulation {
namespace {

using test::CapturedErrors;
using test::flatTerrain;

std::unique_ptr<PhysicsBody> makeBox(float mass, btVector3 const& at,
                                     btVector3 const& halfExtents = {0.5f, 0.5f, 0.5f}) {
    auto shape = std::make_shared<btBoxShape>(halfExtents);
    btVector3 inertia(0, 0, 0);
    if (mass > 0)
        shape->calculateLocalInertia(mass, inertia);
    btTransform place;
    place.setIdentity();
    place.setOrigin(at);
    return std::make_unique<PhysicsBody>(bodyKindDynamic, shape, mass, inertia,
                                         std::make_unique<btDefaultMotionState>(place));
}

struct SubstepCounter {
    int before = 0;
    int after = 0;
    void attach(PhysicsWorld& world) {
        world.beforeSubstep = [this](float seconds) {
            EXPECT_FLOAT_EQ(seconds, 1.0f / 60.0f);
            before++;
        };
        world.afterSubstep = [this](float) { after++; };
    }
};

TEST(PhysicsWorld, StepClampsTimeAndBoundsSubsteps) {
    struct Case {
        float milliseconds;
        int substeps;
    };
    for (Case c : {Case{0, 0}, Case{-40, 0}, Case{NAN, 0}, Case{INFINITY, 8}, Case{1000, 8}, Case{50, 3}}) {
        PhysicsWorld world;
        SubstepCounter counter;
        counter.attach(world);
        world.step(c.milliseconds);
        EXPECT_EQ(counter.before, c.substeps) << c.milliseconds;
        EXPECT_EQ(counter.after, c.substeps) << c.milliseconds;
    }
}

TEST(PhysicsWorld, NotANumberStepLeavesTheWorldRunning) {
    PhysicsWorld world;
    SubstepCounter counter;
    counter.attach(world);
    world.step(NAN);
    world.step(1000);
    EXPECT_EQ(counter.after, 8);
}

TEST(PhysicsWorld, GravityAndTheGroundPlane) {
    auto world = std::make_shared<PhysicsWorld>();
    EXPECT_EQ(world->dynamicsWorld->getGravity(), btVector3(0, -70, 0));
    EXPECT_TRUE(world->hasBody(world->groundBody.get()));
    EXPECT_EQ(world->groundBody->getUserIndex(), bodyKindGround);
    EXPECT_FLOAT_EQ(world->groundBody->getFriction(), 1.0f);

    auto falling = makeBox(1, {0, 100, 0});
    ASSERT_TRUE(falling->addTo(world));
    world->step(1000); // eight substeps
    EXPECT_NEAR(falling->get()->getLinearVelocity().y(), -70.0f * 8 / 60, 0.01f);

    // A unit box dropped from 2 settles on the plane at frame rate: its centre half a unit up.
    auto resting = makeBox(1, {5, 2, 0});
    ASSERT_TRUE(resting->addTo(world));
    for (int i = 0; i < 300; i++)
        world->step(16.67f);
    EXPECT_NEAR(resting->get()->getWorldTransform().getOrigin().y(), 0.5f, 0.02f);
}

TEST(PhysicsWorld, SunkenBodiesAreLiftedOntoTheTerrain) {
    auto world = std::make_shared<PhysicsWorld>();
    ASSERT_TRUE(world->setTerrain(flatTerrain(10)));

    auto sinking = makeBox(1, {3, 5, 3});
    sinking->get()->setLinearVelocity(btVector3(0, -20, 0));
    auto rising = makeBox(1, {-7, 4, 1});
    rising->get()->setLinearVelocity(btVector3(0, 30, 0));
    auto kinematic = makeBox(0, {1, 2, 1});
    kinematic->get()->setCollisionFlags(kinematic->get()->getCollisionFlags() | btCollisionObject::CF_KINEMATIC_OBJECT);
    auto ghostly = makeBox(1, {9, 3, 9});
    ASSERT_TRUE(sinking->addTo(world));
    ASSERT_TRUE(rising->addTo(world));
    ASSERT_TRUE(kinematic->addTo(world));
    // A body that does not collide with static bodies is left where it is.
    ASSERT_TRUE(ghostly->addTo(world, btBroadphaseProxy::DefaultFilter,
                               btBroadphaseProxy::AllFilter & ~btBroadphaseProxy::StaticFilter));

    world->step(20); // one substep

    btVector3 low, high;
    sinking->get()->getAabb(low, high);
    EXPECT_NEAR(low.y(), 10.0f, 1e-3f);
    EXPECT_EQ(sinking->get()->getLinearVelocity().y(), 0.0f);
    EXPECT_EQ(sinking->get()->getInterpolationWorldTransform().getOrigin(),
              sinking->get()->getWorldTransform().getOrigin());

    rising->get()->getAabb(low, high);
    EXPECT_NEAR(low.y(), 10.0f, 1e-3f);
    EXPECT_GT(rising->get()->getLinearVelocity().y(), 25.0f);

    EXPECT_FLOAT_EQ(kinematic->get()->getWorldTransform().getOrigin().y(), 2.0f);
    EXPECT_LT(ghostly->get()->getWorldTransform().getOrigin().y(), 3.0f);
}

bool finite(btVector3 const& value) {
    return std::isfinite(value.x()) && std::isfinite(value.y()) && std::isfinite(value.z());
}

// A body whose state is no longer finite goes back to where it last was finite, at rest, and is
// logged the first time only: whether the not-a-number came in between steps (it is caught
// before it touches anything) or was made inside a substep's solve (caught at that substep's
// end, the neighbour it reached with it). The neighbour never ends a step with it.
TEST(PhysicsWorld, BodiesThatStopBeingFiniteGoBackToTheirLastFinitePlaceAtRest) {
    CapturedErrors errors;
    auto world = std::make_shared<PhysicsWorld>();
    auto poisoned = makeBox(1, {0, 0.5f, 0});
    auto neighbour = makeBox(1, {1.0f, 0.5f, 0});
    ASSERT_TRUE(poisoned->addTo(world));
    ASSERT_TRUE(neighbour->addTo(world));
    for (int i = 0; i < 10; i++)
        world->step(16.67f);
    btVector3 const settled = poisoned->get()->getWorldTransform().getOrigin();
    btVector3 const beside = neighbour->get()->getWorldTransform().getOrigin();

    auto expectBack = [&](char const* when) {
        SCOPED_TRACE(when);
        btRigidBody const* body = poisoned->get();
        EXPECT_LT(body->getWorldTransform().getOrigin().distance(settled), 0.05f);
        // At rest when put back; the substeps after that may have nudged it a little.
        EXPECT_LT(body->getAngularVelocity().length(), 1.0f);
        EXPECT_LT(body->getLinearVelocity().length(), 2.0f);
        btTransform shown;
        body->getMotionState()->getWorldTransform(shown);
        EXPECT_TRUE(finite(shown.getOrigin()));
        EXPECT_TRUE(finite(neighbour->get()->getWorldTransform().getOrigin()));
        EXPECT_TRUE(finite(neighbour->get()->getLinearVelocity()));
        EXPECT_LT(neighbour->get()->getWorldTransform().getOrigin().distance(beside), 0.05f);
    };

    poisoned->get()->setLinearVelocity(btVector3(NAN, 0, 0));
    world->step(16.67f);
    expectBack("between steps");
    ASSERT_EQ(errors.lines.size(), 1u);
    EXPECT_NE(errors.lines[0].find("not finite); put back at rest at "), std::string::npos) << errors.lines[0];

    bool poisonNext = true;
    world->beforeSubstep = [&](float) {
        if (poisonNext)
            poisoned->get()->setAngularVelocity(btVector3(0, INFINITY, 0));
        poisonNext = false;
    };
    world->step(16.67f);
    expectBack("inside a substep");
    world->beforeSubstep = nullptr;
    for (std::string const& line : errors.lines)
        EXPECT_EQ(std::count(errors.lines.begin(), errors.lines.end(), line), 1) << line;

    // It goes on from there like any body.
    poisoned->get()->setLinearVelocity(btVector3(0, 5, 0));
    world->step(16.67f);
    EXPECT_GT(poisoned->get()->getWorldTransform().getOrigin().y(), settled.y());
}

TEST(PhysicsWorld, WithoutTerrainNothingIsLifted) {
    auto world = std::make_shared<PhysicsWorld>();
    auto below = makeBox(1, {0, -5, 0});
    ASSERT_TRUE(below->addTo(world));
    world->keepAboveTerrain();
    EXPECT_FLOAT_EQ(below->get()->getWorldTransform().getOrigin().y(), -5.0f);
}

TEST(PhysicsWorld, SetTerrainSwapsPlaneAndTiles) {
    PhysicsWorld world;
    int plain = world.dynamicsWorld->getNumCollisionObjects();

    // A terrain without tiles (not loaded) leaves the plane and stays unset.
    ASSERT_TRUE(world.setTerrain(std::make_shared<Terrain>()));
    EXPECT_EQ(world.terrain, nullptr);
    EXPECT_TRUE(world.hasBody(world.groundBody.get()));

    auto terrain = flatTerrain(0);
    ASSERT_TRUE(world.setTerrain(terrain));
    EXPECT_EQ(world.terrain, terrain);
    EXPECT_FALSE(world.hasBody(world.groundBody.get()));
    ASSERT_FALSE(terrain->bodies.empty());
    EXPECT_EQ(world.dynamicsWorld->getNumCollisionObjects(), plain - 1 + static_cast<int>(terrain->bodies.size()));
    EXPECT_EQ(terrain->bodiesWorld(), &world);

    ASSERT_TRUE(world.setTerrain(nullptr));
    EXPECT_EQ(world.terrain, nullptr);
    EXPECT_TRUE(world.hasBody(world.groundBody.get()));
    EXPECT_FALSE(world.hasBody(terrain->bodies.front().get()));
    EXPECT_EQ(world.dynamicsWorld->getNumCollisionObjects(), plain);
    EXPECT_EQ(terrain->bodiesWorld(), nullptr);
}

TEST(PhysicsWorld, OneTerrainIsNeverInTwoWorlds) {
    auto terrain = flatTerrain(2);
    auto server = std::make_unique<PhysicsWorld>();
    PhysicsWorld client;
    ASSERT_TRUE(server->setTerrain(terrain));
    {
        CapturedErrors errors;
        EXPECT_FALSE(client.setTerrain(terrain));
        EXPECT_EQ(errors.lines.size(), 1u);
    }
    EXPECT_EQ(client.terrain, nullptr);
    EXPECT_TRUE(client.hasBody(client.groundBody.get()));
    EXPECT_TRUE(server->hasBody(terrain->bodies.front().get()));

    // Once the first world lets go, another may take it.
    server.reset();
    EXPECT_TRUE(client.setTerrain(terrain));
    EXPECT_TRUE(client.hasBody(terrain->bodies.front().get()));
}

TEST(PhysicsWorld, RemovingABodyDropsItsRopesFirst) {
    auto world = std::make_shared<PhysicsWorld>();
    auto a = makeBox(1, {0, 10, 0});
    auto b = makeBox(1, {3, 10, 0});
    auto c = makeBox(1, {6, 10, 0});
    for (auto* body : {a.get(), b.get(), c.get()})
        ASSERT_TRUE(body->addTo(world));
    RopeConstraint ab(*a->get(), *b->get(), btVector3(0, 0, 0), btVector3(0, 0, 0), 5);
    RopeConstraint bc(*b->get(), *c->get(), btVector3(0, 0, 0), btVector3(0, 0, 0), 5);
    RopeConstraint ac(*a->get(), *c->get(), btVector3(0, 0, 0), btVector3(0, 0, 0), 9);
    world->addRope(&ab);
    world->addRope(&ab); // once only
    world->addRope(&bc);
    world->addRope(&ac);
    EXPECT_EQ(world->ropes.size(), 3u);
    EXPECT_EQ(world->dynamicsWorld->getNumConstraints(), 3);

    b->removeFromWorld();
    EXPECT_FALSE(ab.inWorld);
    EXPECT_FALSE(bc.inWorld);
    EXPECT_TRUE(ac.inWorld);
    ASSERT_EQ(world->ropes.size(), 1u);
    EXPECT_EQ(world->ropes[0], &ac);
    EXPECT_EQ(world->dynamicsWorld->getNumConstraints(), 1);
    EXPECT_FALSE(world->hasBody(b->get()));

    world->removeRope(&ab); // not in the world: nothing
    world->removeRope(&ac);
    EXPECT_FALSE(ac.inWorld);
    EXPECT_TRUE(world->ropes.empty());
    EXPECT_EQ(world->dynamicsWorld->getNumConstraints(), 0);

    // The world's end takes its ropes out and says so.
    {
        auto other = std::make_shared<PhysicsWorld>();
        RopeConstraint fixed(btTypedConstraint::getFixedBody(), btTypedConstraint::getFixedBody(), btVector3(0, 0, 0),
                             btVector3(1, 0, 0), 2);
        other->addRope(&fixed);
        EXPECT_TRUE(fixed.inWorld);
        other.reset();
        EXPECT_FALSE(fixed.inWorld);
    }
}

TEST(PhysicsWorld, BodiesLeaveTheWorldTheyWereAddedTo) {
    auto server = std::make_shared<PhysicsWorld>();
    auto client = std::make_shared<PhysicsWorld>();
    int serverCount = server->dynamicsWorld->getNumCollisionObjects();

    SimObject::world = server;
    auto body = makeBox(1, {0, 4, 0});
    ASSERT_TRUE(body->addTo(SimObject::world));
    // The current world changes, as it does between a hosted server's tick and the client frame.
    SimObject::world = client;
    EXPECT_EQ(body->getWorld(), server.get());
    {
        CapturedErrors errors;
        EXPECT_FALSE(client->removeBody(body->get())); // not the client's: refused
        EXPECT_EQ(errors.lines.size(), 1u);
        EXPECT_FALSE(body->addTo(client)); // already in a world
    }
    body.reset();
    EXPECT_EQ(server->dynamicsWorld->getNumCollisionObjects(), serverCount);
    SimObject::world.reset();

    // A body keeps its world alive until it has left it.
    std::weak_ptr<PhysicsWorld> watch = client;
    auto last = makeBox(1, {0, 4, 0});
    ASSERT_TRUE(last->addTo(client));
    client.reset();
    EXPECT_FALSE(watch.expired());
    last.reset();
    EXPECT_TRUE(watch.expired());
}

} // namespace
} // namespace qvl::simulation

namespace qvl::simulation {
namespace {

// Static boxes for the fixed set, in a row along x (the order a world sent row by row comes in).
struct FixedRow {
    btBoxShape shape{btVector3(0.5f, 0.5f, 0.5f)};
    std::vector<std::unique_ptr<btRigidBody>> bodies;

    btRigidBody* make(float x, float z) {
        btRigidBody::btRigidBodyConstructionInfo info(0, nullptr, &shape, btVector3(0, 0, 0));
        info.m_startWorldTransform.setIdentity();
        info.m_startWorldTransform.setOrigin(btVector3(x, 0.5f, z));
        bodies.push_back(std::make_unique<btRigidBody>(info));
        return bodies.back().get();
    }

    // One batch (a loaded save) of `count` boxes two apart, `perRow` in a row along x.
    void addGrid(PhysicsWorld& world, int count, int perRow) {
        world.beginFixedBatch();
        for (int i = 0; i < count; i++)
            world.addFixedBody(make(float(i % perRow) * 2.0f, float(i / perRow) * 2.0f));
        world.endFixedBatch();
    }

    void removeAll(PhysicsWorld& world) {
        for (auto& body : bodies)
            world.removeFixedBody(body.get());
    }
};

// Every node of the path from the leaf of `body` to the root of the fixed set.
std::vector<btDbvtNode const*> pathToRoot(btRigidBody const* body) {
    std::vector<btDbvtNode const*> path;
    for (btDbvtNode const* node = static_cast<btDbvtProxy const*>(body->getBroadphaseHandle())->leaf; node;
         node = node->parent)
        path.push_back(node);
    return path;
}

TEST(PhysicsWorldFixedSet, GrowsBalancedAndFindableInAnyOrderAndBatchSize) {
    PhysicsWorld world;
    FixedRow row;
    int const count = 3000;
    // One big batch (a save), then small batches of three (a joining client's packets) and
    // single bodies (bricks planted into new chunks), each part in row order.
    world.beginFixedBatch();
    for (int i = 0; i < 500; i++)
        world.addFixedBody(row.make(float(i) * 2.0f, 0));
    world.endFixedBatch();
    for (int i = 500; i < 2000; i += 3) {
        world.beginFixedBatch();
        for (int j = i; j < std::min(i + 3, 2000); j++)
            world.addFixedBody(row.make(float(j) * 2.0f, 0));
        world.endFixedBatch();
    }
    for (int i = 2000; i < count; i++)
        world.addFixedBody(row.make(float(i) * 2.0f, 0));
    btDbvt const& fixedSet = world.broadphase->m_sets[1];
    ASSERT_EQ(world.numFixedBodies(), size_t(count));
    // The ground plane joined the set during no step here: only the boxes.
    EXPECT_EQ(fixedSet.m_leaves, count);
    // Bullet's insertion alone makes a list of a row: thousands deep.
    EXPECT_LE(btDbvt::maxdepth(fixedSet.m_root), 2 * int(std::log2(count)) + 4);
    for (int i = 0; i < count; i += 7) {
        btVector3 hit, normal;
        EXPECT_EQ(world.doRaycast(btVector3(float(i) * 2.0f, 5, 0), btVector3(float(i) * 2.0f, -1, 0), nullptr, hit,
                                  normal, nullptr),
                  row.bodies[size_t(i)].get())
            << i;
    }
    for (auto& body : row.bodies)
        world.removeFixedBody(body.get());
    EXPECT_EQ(fixedSet.m_root, nullptr);
}

TEST(PhysicsWorldFixedSet, ASmallBatchLeavesTheRestOfTheSetWhereItIs) {
    PhysicsWorld world;
    FixedRow row;
    world.beginFixedBatch();
    for (int i = 0; i < 2000; i++)
        world.addFixedBody(row.make(float(i % 50) * 2.0f, float(i / 50) * 2.0f));
    world.endFixedBatch();
    // Far from the new bodies: rebuilding the whole set for each packet made applying a world
    // quadratic in its size.
    std::vector<btDbvtNode const*> before = pathToRoot(row.bodies[0].get());
    world.beginFixedBatch();
    btRigidBody* added = row.make(98.0f, 80.0f);
    world.addFixedBody(added);
    world.endFixedBatch();
    EXPECT_EQ(pathToRoot(row.bodies[0].get()), before);
    btVector3 hit, normal;
    EXPECT_EQ(world.doRaycast(btVector3(98, 5, 80), btVector3(98, -1, 80), nullptr, hit, normal, nullptr), added);
    for (auto& body : row.bodies)
        world.removeFixedBody(body.get());
}

// The leaves under a node of the fixed set.
void leavesUnder(btDbvtNode const* node, std::vector<btDbvtNode const*>& out) {
    if (node->isleaf()) {
        out.push_back(node);
        return;
    }
    leavesUnder(node->childs[0], out);
    leavesUnder(node->childs[1], out);
}

// Small batches (a joining client's packets) of neighbours go in together, but one whose bodies
// lie in two far places must not leave a box of the set spanning the empty ground between them;
// either way every body is found where it is and holds up what falls on it.
TEST(PhysicsWorldFixedSet, SmallBatchesInOnePlaceOrTwoFarApartAreFoundAndSolid) {
    auto shared = std::make_shared<PhysicsWorld>();
    PhysicsWorld& world = *shared;
    FixedRow row;
    row.addGrid(world, 400, 20);
    std::vector<btRigidBody*> split;
    for (int batch = 0; batch < 60; batch++) {
        world.beginFixedBatch();
        for (int j = 0; j < 8; j++) {
            // Even batches: a run of neighbours along a new
            // row; odd ones: half far west, half far east.
            float x = batch % 2 == 0 ? float(j) * 2.0f : (j < 4 ? -400.0f : 400.0f) + float(j % 4) * 2.0f;
            btRigidBody* body = row.make(x, 50.0f + float(batch) * 2.0f);
            world.addFixedBody(body);
            if (batch % 2 == 1)
                split.push_back(body);
        }
        world.endFixedBatch();
    }
    btDbvt const& fixedSet = world.broadphase->m_sets[1];
    ASSERT_EQ(fixedSet.m_leaves, int(row.bodies.size()));
    EXPECT_LE(btDbvt::maxdepth(fixedSet.m_root), 2 * int(std::log2(row.bodies.size())) + 4);
    // No node holding only bodies of the far batches reaches from the west to the east.
    std::vector<btDbvtNode const*> walk{fixedSet.m_root};
    while (!walk.empty()) {
        btDbvtNode const* node = walk.back();
        walk.pop_back();
        if (node->isleaf())
            continue;
        walk.push_back(node->childs[0]);
        walk.push_back(node->childs[1]);
        std::vector<btDbvtNode const*> leaves;
        leavesUnder(node, leaves);
        bool onlySplit = std::all_of(leaves.begin(), leaves.end(), [&](btDbvtNode const* leaf) {
            auto* body = static_cast<btCollisionObject*>(static_cast<btDbvtProxy const*>(leaf->data)->m_clientObject);
            return std::find(split.begin(), split.end(), body) != split.end();
        });
        if (onlySplit) {
            EXPECT_LT(node->volume.Lengths().x(), 100.0f);
        }
    }
    for (auto& body : row.bodies) {
        btVector3 at = body->getWorldTransform().getOrigin(), hit, normal;
        ASSERT_EQ(world.doRaycast(at + btVector3(0, 5, 0), at - btVector3(0, 1, 0), nullptr, hit, normal, nullptr),
                  body.get());
    }
    // A box dropped on the last body of a far batch lands on it.
    btVector3 top = split.back()->getWorldTransform().getOrigin() + btVector3(0, 3, 0);
    auto box = makeBox(1.0f, top);
    box->addTo(shared);
    for (int i = 0; i < 80; i++)
        world.step(25);
    EXPECT_NEAR(box->get()->getWorldTransform().getOrigin().y(), 1.5f, 0.1f);
    box->removeFromWorld();
    row.removeAll(world);
}

// A fixed body whose shape grew is found and pairs where it grew, with a body already resting
// there as well.
TEST(PhysicsWorldFixedSet, AGrownBodyIsHitAndHoldsUpWhereItGrew) {
    auto shared = std::make_shared<PhysicsWorld>();
    PhysicsWorld& world = *shared;
    FixedRow row;
    row.addGrid(world, 400, 20);
    btBoxShape piece(btVector3(0.5f, 0.5f, 0.5f));
    btCompoundShape compound;
    compound.addChildShape(btTransform(btQuaternion::getIdentity(), btVector3(0, 0.5f, 0)), &piece);
    btRigidBody::btRigidBodyConstructionInfo info(0, nullptr, &compound, btVector3(0, 0, 0));
    info.m_startWorldTransform.setIdentity();
    info.m_startWorldTransform.setOrigin(btVector3(100, 0, 0));
    btRigidBody grown(info);
    world.addFixedBody(&grown);
    auto box = makeBox(1.0f, btVector3(110, 0.5f, 0));
    box->addTo(shared);
    for (int i = 0; i < 20; i++)
        world.step(25);
    ASSERT_NEAR(box->get()->getWorldTransform().getOrigin().y(), 0.5f, 0.05f);
    btVector3 hit, normal;
    EXPECT_EQ(world.doRaycast(btVector3(110, 5, 0), btVector3(110, -1, 0), nullptr, hit, normal, nullptr), box->get());
    // The body takes a low piece under the resting box and one further out.
    btBoxShape low(btVector3(0.5f, 0.2f, 0.5f));
    compound.addChildShape(btTransform(btQuaternion::getIdentity(), btVector3(10, 0.2f, 0)), &low);
    compound.addChildShape(btTransform(btQuaternion::getIdentity(), btVector3(30, 0.5f, 0)), &piece);
    world.refreshFixedBody(&grown);
    EXPECT_EQ(world.doRaycast(btVector3(130, 5, 0), btVector3(130, -1, 0), nullptr, hit, normal, nullptr), &grown);
    for (int i = 0; i < 40; i++)
        world.step(25);
    EXPECT_GT(box->get()->getWorldTransform().getOrigin().y(), 0.8f);
    box->removeFromWorld();
    world.removeFixedBody(&grown);
    row.removeAll(world);
}

TEST(PhysicsWorldFixedSet, ABodyFallingAsleepLeavesTheSetAsItIs) {
    auto shared = std::make_shared<PhysicsWorld>();
    PhysicsWorld& world = *shared;
    FixedRow row;
    world.beginFixedBatch();
    for (int i = 0; i < 2000; i++)
        world.addFixedBody(row.make(float(i % 50) * 2.0f, float(i / 50) * 2.0f));
    world.endFixedBatch();
    auto box = makeBox(1.0f, btVector3(-20, 1, 0));
    box->addTo(shared);
    int steps = 0;
    while (box->get()->getActivationState() != ISLAND_SLEEPING && steps++ < 2000)
        world.step(25);
    ASSERT_EQ(box->get()->getActivationState(), ISLAND_SLEEPING);
    // The sleeping box (and the ground plane) move into the fixed set within a few steps; after
    // that Bullet would re-insert a hundredth of the set's leaves each substep for a hundred
    // substeps, which with a few hundred thousand chunks made steps of tens of milliseconds.
    for (int i = 0; i < 4; i++)
        world.step(25);
    std::vector<std::vector<btDbvtNode const*>> before;
    for (auto& body : row.bodies)
        before.push_back(pathToRoot(body.get()));
    for (int i = 0; i < 20; i++)
        world.step(25);
    size_t moved = 0;
    for (size_t i = 0; i < row.bodies.size(); i++)
        moved += pathToRoot(row.bodies[i].get()) != before[i];
    EXPECT_EQ(moved, 0u);
    box->removeFromWorld();
    for (auto& body : row.bodies)
        world.removeFixedBody(body.get());
}

} // namespace
} // namespace qvl::simulation
