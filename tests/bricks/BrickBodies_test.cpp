#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <btBulletDynamicsCommon.h>
#include <gtest/gtest.h>

#include "bricks/BrickChunk.h"
#include "bricks/BrickHolder.h"
#include "bricks/BrickTestTypes.h"
#include "bricks/BrickTypes.h"
#include "simulation/PhysicsWorld.h"
#include "simulation/SimObject.h"

namespace qvl::bricks {
namespace {

using test::makeBrick;

// A unit box falling and sliding in a physics world, taken out of it again at the end.
class TestBox {
public:
    TestBox(simulation::PhysicsWorld& world, btVector3 const& position, float friction, float restitution)
        : world(world), shape(btVector3(0.5f, 0.5f, 0.5f)) {
        btVector3 inertia;
        shape.calculateLocalInertia(1, inertia);
        btTransform start(btQuaternion::getIdentity(), position);
        motion = std::make_unique<btDefaultMotionState>(start);
        btRigidBody::btRigidBodyConstructionInfo info(1, motion.get(), &shape, inertia);
        info.m_friction = friction;
        info.m_restitution = restitution;
        body = std::make_unique<btRigidBody>(info);
        body->setActivationState(DISABLE_DEACTIVATION);
        world.dynamicsWorld->addRigidBody(body.get());
    }
    ~TestBox() { world.removeBody(body.get()); }

    btVector3 position() const { return body->getWorldTransform().getOrigin(); }

    simulation::PhysicsWorld& world;
    btBoxShape shape;
    std::unique_ptr<btDefaultMotionState> motion;
    std::unique_ptr<btRigidBody> body;
};

void runSeconds(simulation::PhysicsWorld& world, float seconds) {
    for (int frame = 0; frame < static_cast<int>(std::lround(seconds * 60)); frame++)
        world.step(1000.0f / 60.0f);
}

class BrickBodiesTest : public ::testing::Test {
protected:
    std::shared_ptr<simulation::PhysicsWorld> world = std::make_shared<simulation::PhysicsWorld>();
    BrickTypes types;
};

// The collision piece of a brick in its chunk's compound, in world space.
struct Piece {
    btCollisionShape const* shape;
    btTransform place;
};

Piece pieceOf(BrickHolder const& store, Brick const* brick, int part) {
    btCollisionObject const* body = store.bodyOf(brick);
    auto const* compound = static_cast<btCompoundShape const*>(body->getCollisionShape());
    return {compound->getChildShape(part), body->getWorldTransform() * compound->getChildTransform(part)};
}

Piece pieceOf(BrickHolder const& store, Brick const* brick) {
    return pieceOf(store, brick, static_cast<int>(brick->bodyPart));
}

// Whether two compounds' trees of children have the same shape, boxes and children: Bullet walks
// that tree for contacts and rays, so its shape decides which child a query meets first.
bool sameChildTree(btDbvtNode const* a, btDbvtNode const* b) {
    if (!a || !b)
        return a == b;
    if (a->volume.Mins() != b->volume.Mins() || a->volume.Maxs() != b->volume.Maxs() || a->isleaf() != b->isleaf())
        return false;
    if (a->isleaf())
        return a->dataAsInt == b->dataAsInt;
    return sameChildTree(a->childs[0], b->childs[0]) && sameChildTree(a->childs[1], b->childs[1]);
}

TEST_F(BrickBodiesTest, BasicBricksShareOneBoxPerWorldAlignedSize) {
    BrickHolder store(world, &types, nullptr);
    Brick* straight = store.add(makeBrick(0, 0, 0, 2, 3, 4, 0));
    Brick* halfTurned = store.add(makeBrick(2, 0, 0, 2, 3, 4, 2));
    Brick* quarterTurned = store.add(makeBrick(4, 0, 0, 2, 3, 4, 1));
    ASSERT_TRUE(straight && halfTurned && quarterTurned);
    EXPECT_EQ(store.numBoxShapes(), 2u);
    EXPECT_EQ(pieceOf(store, straight).shape, pieceOf(store, halfTurned).shape);

    // The three share their chunk's body; each is one piece of it.
    btCollisionObject const* body = store.bodyOf(straight);
    EXPECT_EQ(store.bodyOf(halfTurned), body);
    EXPECT_EQ(store.bodyOf(quarterTurned), body);
    EXPECT_EQ(body->getUserIndex(), simulation::bodyKindBrick);
    EXPECT_EQ(BrickHolder::brickHit(body, static_cast<int>(straight->bodyPart)), straight);
    EXPECT_EQ(BrickHolder::brickHit(body, static_cast<int>(quarterTurned->bodyPart)), quarterTurned);
    EXPECT_EQ(BrickHolder::brickHit(body, 3), nullptr);
    EXPECT_TRUE(body->isStaticObject());
    EXPECT_EQ(body->getFriction(), 1.0f);
    EXPECT_EQ(body->getRestitution(), 0.0f);
    btVector3 origin = pieceOf(store, straight).place.getOrigin();
    EXPECT_FLOAT_EQ(origin.x(), 1);
    EXPECT_FLOAT_EQ(origin.y(), 0.6f);
    EXPECT_FLOAT_EQ(origin.z(), 2);
    auto const* box = static_cast<btBoxShape const*>(pieceOf(store, straight).shape);
    btVector3 half = box->getHalfExtentsWithMargin();
    EXPECT_FLOAT_EQ(half.x(), 1);
    EXPECT_FLOAT_EQ(half.y(), 0.6f);
    EXPECT_FLOAT_EQ(half.z(), 2);

    auto const* turnedBox = static_cast<btBoxShape const*>(pieceOf(store, quarterTurned).shape);
    EXPECT_FLOAT_EQ(turnedBox->getHalfExtentsWithMargin().x(), 2);
    EXPECT_FLOAT_EQ(turnedBox->getHalfExtentsWithMargin().z(), 1);
    EXPECT_EQ(pieceOf(store, quarterTurned).place.getRotation(), btQuaternion::getIdentity());

    // Chunk bodies are fixed bodies: in the broadphase, never in the list a step walks.
    EXPECT_EQ(world->numFixedBodies(), 1u);
    EXPECT_EQ(world->dynamicsWorld->getNumCollisionObjects(), 1); // the ground
    EXPECT_EQ(world->dynamicsWorld->getBroadphase()->getOverlappingPairCache()->getNumOverlappingPairs(), 0);
    store.remove(straight, false);
    EXPECT_EQ(world->numFixedBodies(), 1u);
    EXPECT_EQ(BrickHolder::brickHit(body, static_cast<int>(quarterTurned->bodyPart)), quarterTurned);
    EXPECT_EQ(BrickHolder::brickHit(body, static_cast<int>(halfTurned->bodyPart)), halfTurned);
    store.clear();
    EXPECT_EQ(world->numFixedBodies(), 0u);
    EXPECT_EQ(store.numChunks(), 0u);
    EXPECT_EQ(world->dynamicsWorld->getNumCollisionObjects(), 1);
}

// A brick planted into a box at rest still meets it: the box's own bounding box never changes,
// so only the new brick's side can find the pair.
TEST_F(BrickBodiesTest, BrickPlantedUnderARestingBoxLiftsIt) {
    BrickHolder store(world, &types, nullptr);
    TestBox box(*world, btVector3(0.5f, 0.5f, 0.5f), 1.0f, 0.0f);
    runSeconds(*world, 0.5f);
    ASSERT_NEAR(box.position().y(), 0.5f, 0.05f);
    ASSERT_TRUE(store.add(makeBrick(0, 0, 0, 1, 1, 1)));
    runSeconds(*world, 1.0f);
    EXPECT_GT(box.position().y(), 0.8f);
}

// Bricks of a bulk load get their bodies when the load ends, in one build; a removal in the
// middle of one takes effect at once.
TEST_F(BrickBodiesTest, BulkLoadedBricksHoldUpBodiesAndAnswerRays) {
    BrickHolder store(world, &types, nullptr);
    {
        BrickHolder::BulkLoad bulk(store, 100);
        for (int x = -4; x < 4; x++)
            for (int z = -4; z < 4; z++)
                ASSERT_TRUE(store.add(makeBrick(x, 10, z, 1, 1, 1)));
        Brick* corner = store.getAt(3, 10, 3);
        ASSERT_TRUE(corner);
        store.remove(corner, false);
        BrickHolder::BulkLoad nested(store, 0);
        ASSERT_TRUE(store.add(makeBrick(20, 0, 20, 1, 1, 1)));
    }
    // The 64 bricks lie in the four chunks around the origin, the last one in a fifth.
    EXPECT_EQ(store.numChunks(), 5u);
    EXPECT_EQ(world->numFixedBodies(), 5u);
    TestBox box(*world, btVector3(0.2f, 8.0f, 0.3f), 1.0f, 0.0f);
    runSeconds(*world, 2.0f);
    EXPECT_NEAR(box.position().y(), 4.4f + 0.5f, 0.05f); // on top of the bricks, 11 plates up
    auto brickBelow = [&](btVector3 const& from, btVector3 const& to) {
        btVector3 point, normal;
        int part = -1;
        btCollisionObject* body = world->doRaycast(from, to, nullptr, point, normal, nullptr, part);
        return BrickHolder::brickHit(body, part);
    };
    EXPECT_EQ(brickBelow(btVector3(-3.5f, 10, -3.5f), btVector3(-3.5f, 0, -3.5f)), store.getAt(-4, 10, -4));
    EXPECT_EQ(brickBelow(btVector3(2.5f, 10, 1.5f), btVector3(2.5f, 0, 1.5f)), store.getAt(2, 10, 1));
    EXPECT_EQ(world->doRaycast(btVector3(3.5f, 10, 3.5f), btVector3(3.5f, 1, 3.5f), nullptr), nullptr);
    EXPECT_EQ(brickBelow(btVector3(20.5f, 10, 20.5f), btVector3(20.5f, -1, 20.5f)), store.getAt(20, 0, 20));
    store.clear();
    EXPECT_EQ(world->numFixedBodies(), 0u);
}

// A chunk of a few bricks has no tree of pieces (rays and contacts look at each piece); one that
// grows to the threshold gets one and keeps it until it shrinks below half of it. Through every
// size, up and down, a ray onto each brick names that brick, while removals move the last piece
// into the freed place.
TEST_F(BrickBodiesTest, AChunkGrowingAndShrinkingPastItsTreeNamesEveryBrick) {
    BrickHolder store(world, &types, nullptr);
    std::vector<Brick*> planted;
    auto everyBrickIsHit = [&]() {
        for (Brick* brick : planted) {
            btVector3 point, normal;
            int part = -1;
            float x = static_cast<float>(brick->x) + 0.5f, z = static_cast<float>(brick->z) + 0.5f;
            btCollisionObject* body =
                world->doRaycast(btVector3(x, 5, z), btVector3(x, -1, z), nullptr, point, normal, nullptr, part);
            if (BrickHolder::brickHit(body, part) != brick)
                return false;
        }
        return true;
    };
    auto hasTree = [&]() {
        auto const* compound = static_cast<btCompoundShape const*>(store.bodyOf(planted[0])->getCollisionShape());
        return compound->getDynamicAabbTree() != nullptr;
    };
    size_t const treeFrom = BrickChunk::Shape::treeFrom;
    // Rows of eight studs, all in one chunk.
    for (int i = 0; i < static_cast<int>(treeFrom + 4); i++) {
        planted.push_back(store.add(makeBrick(i % 8, 0, i / 8, 1, 1, 1)));
        ASSERT_TRUE(planted.back());
        EXPECT_TRUE(everyBrickIsHit()) << planted.size() << " bricks";
        EXPECT_EQ(hasTree(), planted.size() >= treeFrom) << planted.size() << " bricks";
    }
    ASSERT_EQ(store.numChunks(), 1u);
    // From the second: the piece of the last brick moves into its place each time.
    while (planted.size() > 1) {
        store.remove(planted[1], false);
        planted.erase(planted.begin() + 1);
        EXPECT_TRUE(everyBrickIsHit()) << planted.size() << " bricks";
        EXPECT_EQ(hasTree(), planted.size() >= treeFrom / 2) << planted.size() << " bricks";
    }
}

// A bulk load adds each chunk's pieces when it ends; the chunks must come out as planting the
// same bricks one by one makes them: the same children in the same order (Bullet walks them in
// that order), each naming its brick, the same tree of children in each compound (the chunks of
// a load build theirs on several threads), and the same broadphase boxes. A removal and a colliding
// change in the middle of the load take effect on a chunk that still has bricks waiting.
TEST_F(BrickBodiesTest, BulkLoadBuildsTheChunksThatPlantingOneByOneBuilds) {
    test::addSpecialType(types, "Ramp", 2, 3, 4, {}, true);
    std::vector<Brick> given;
    for (int x = -20; x < 20; x += 2)
        for (int z = -6; z < 30; z += 3)
            given.push_back(makeBrick(x, (x * 7 + z) & 31, z, 2, 1 + (z & 1), 3, (x + z) & 2));
    for (size_t i = 0; i < given.size(); i += 9) {
        given[i].type = 1; // a ramp of the catalogue's shape, above the others
        given[i].y += 40;
        given[i].angle = static_cast<uint8_t>((i / 9) & 3);
    }
    for (size_t i = 4; i < given.size(); i += 13)
        given[i].colliding = false;

    auto plant = [&](BrickHolder& store, bool bulk) {
        std::optional<BrickHolder::BulkLoad> load;
        if (bulk)
            load.emplace(store, given.size());
        for (size_t i = 0; i < given.size(); i++) {
            Brick* brick = store.add(given[i]);
            ASSERT_TRUE(brick) << i;
            if (i == given.size() / 2) {
                // The colliding change first, while the chunk
                // of both still has every brick waiting.
                store.setColliding(store.find(7), false);
                store.remove(store.find(3), false);
                store.remove(store.find(100), false); // in a chunk none of the above settled
            }
        }
    };
    BrickHolder oneByOne(world, &types, nullptr);
    plant(oneByOne, false);
    auto bulkWorld = std::make_shared<simulation::PhysicsWorld>();
    BrickHolder bulk(bulkWorld, &types, nullptr);
    plant(bulk, true);

    ASSERT_EQ(bulk.size(), oneByOne.size());
    EXPECT_EQ(bulk.numChunks(), oneByOne.numChunks());
    EXPECT_EQ(bulkWorld->numFixedBodies(), world->numFixedBodies());
    for (auto const& stored : oneByOne.getBricks()) {
        Brick const* expected = stored.get();
        Brick const* brick = bulk.find(expected->id);
        btCollisionObject const* body = brick ? bulk.bodyOf(brick) : nullptr;
        btCollisionObject const* expectedBody = oneByOne.bodyOf(expected);
        ASSERT_TRUE(brick && body && expectedBody);
        EXPECT_EQ(brick->bodyPart, expected->bodyPart) << brick->id;
        EXPECT_EQ(BrickHolder::brickHit(body, static_cast<int>(brick->bodyPart)), brick);
        auto const* compound = static_cast<btCompoundShape const*>(body->getCollisionShape());
        auto const* expectedCompound = static_cast<btCompoundShape const*>(expectedBody->getCollisionShape());
        ASSERT_EQ(compound->getNumChildShapes(), expectedCompound->getNumChildShapes()) << brick->id;
        for (int child = 0; child < compound->getNumChildShapes(); child++) {
            EXPECT_EQ(BrickHolder::brickHit(body, child)->id, BrickHolder::brickHit(expectedBody, child)->id);
            btVector3 at = compound->getChildTransform(child).getOrigin();
            btVector3 expectedAt = expectedCompound->getChildTransform(child).getOrigin();
            EXPECT_EQ(at, expectedAt) << brick->id << " child " << child;
        }
        // Small chunks have no tree of children; the others the same tree.
        ASSERT_EQ(compound->getDynamicAabbTree() != nullptr, expectedCompound->getDynamicAabbTree() != nullptr);
        if (compound->getDynamicAabbTree()) {
            EXPECT_TRUE(
                sameChildTree(compound->getDynamicAabbTree()->m_root, expectedCompound->getDynamicAabbTree()->m_root))
                << brick->id;
        }
        auto const* proxy = body->getBroadphaseHandle();
        auto const* expectedProxy = expectedBody->getBroadphaseHandle();
        ASSERT_TRUE(proxy && expectedProxy);
        EXPECT_EQ(proxy->m_aabbMin, expectedProxy->m_aabbMin) << brick->id;
        EXPECT_EQ(proxy->m_aabbMax, expectedProxy->m_aabbMax) << brick->id;
        EXPECT_EQ(body->getCollisionFlags(), expectedBody->getCollisionFlags());
    }
}

// A chunk whose only brick goes while the brick still waits for its piece is freed, and the next
// brick there makes a new chunk in the same load: both chunks of the load end with their bricks'
// pieces, and nothing is left of the freed one.
TEST_F(BrickBodiesTest, AChunkFreedInTheMiddleOfALoadIsMadeAgain) {
    BrickHolder store(world, &types, nullptr);
    {
        BrickHolder::BulkLoad load(store, 4);
        Brick* first = store.add(makeBrick(1, 0, 1, 1, 3, 1));
        ASSERT_TRUE(first);
        ASSERT_TRUE(store.add(makeBrick(40, 0, 1, 1, 3, 1)));
        store.remove(first, false);
        EXPECT_EQ(store.numChunks(), 1u);
        ASSERT_TRUE(store.add(makeBrick(2, 0, 2, 1, 3, 1)));
        ASSERT_TRUE(store.add(makeBrick(41, 0, 1, 1, 3, 1)));
    }
    EXPECT_EQ(store.numChunks(), 2u);
    EXPECT_EQ(world->numFixedBodies(), 2u);
    auto brickBelow = [&](int x, int z) {
        btVector3 from(float(x) + 0.5f, 5, float(z) + 0.5f), point, normal;
        int part = -1;
        btCollisionObject* body =
            world->doRaycast(from, from - btVector3(0, 5.5f, 0), nullptr, point, normal, nullptr, part);
        return BrickHolder::brickHit(body, part);
    };
    for (auto [x, z] : {std::pair{2, 2}, {40, 1}, {41, 1}}) {
        ASSERT_TRUE(store.getAt(x, 0, z));
        EXPECT_EQ(brickBelow(x, z), store.getAt(x, 0, z)) << x << " " << z;
    }
    EXPECT_EQ(brickBelow(1, 1), nullptr);
}

// A joined client applies the world in loads of 59 bricks, one a packet, into a set of chunk
// bodies that keeps growing: the bricks of the last packets are hit by rays and hold up what
// falls on them like the first, and a brick that a later packet puts into a chunk under a body
// resting on the ground lifts it. Some packets bring bricks of two places far apart.
TEST_F(BrickBodiesTest, BricksAppliedPacketByPacketAreHitAndSolid) {
    BrickHolder store(world, &types, nullptr);
    TestBox resting(*world, btVector3(-177.5f, 0.5f, 9.5f), 1.0f, 0.0f);
    std::vector<Brick> given;
    for (int z = 0; z < 48; z += 4)
        for (int x = -200; x < 200; x += 4)
            given.push_back(makeBrick(x, 0, z, 1, 3, 1));
    for (int i = 0; i < 59 * 6; i++) // every packet half in the west, half in the east
        given.push_back(makeBrick((i % 2 ? 1000 : -1000) + (i / 2) % 20 * 4, 0, (i / 40) * 4, 1, 3, 1));
    // Under the resting box, just beside the box of a chunk made long before.
    given.push_back(makeBrick(-178, 0, 9, 1, 1, 1));
    runSeconds(*world, 0.25f);
    for (size_t first = 0; first < given.size(); first += 59) {
        BrickHolder::BulkLoad packet(store, 59);
        for (size_t i = first; i < std::min(given.size(), first + 59); i++)
            ASSERT_TRUE(store.add(given[i])) << i;
    }
    ASSERT_EQ(store.size(), given.size());
    for (Brick const& brick : given) {
        btVector3 above(float(brick.x) + 0.5f, 5, float(brick.z) + 0.5f), point, normal;
        int part = -1;
        btCollisionObject* body =
            world->doRaycast(above, above - btVector3(0, 5.5f, 0), resting.body.get(), point, normal, nullptr, part);
        ASSERT_EQ(BrickHolder::brickHit(body, part), store.getAt(brick.x, brick.y, brick.z))
            << brick.x << " " << brick.z;
    }
    TestBox onLast(*world,
                   btVector3(float(given[given.size() - 2].x) + 0.5f, 4, float(given[given.size() - 2].z) + 0.5f), 1.0f,
                   0.0f);
    runSeconds(*world, 1.5f);
    EXPECT_NEAR(onLast.position().y(), 1.2f + 0.5f, 0.05f);
    EXPECT_GT(resting.position().y(), 0.8f);
    store.clear();
    EXPECT_EQ(world->numFixedBodies(), 0u);
}

// A few steps move the ground plane, whose box has no finite size, into the set of fixed bodies;
// a bulk load then sorts that set with it inside.
TEST_F(BrickBodiesTest, BulkLoadAfterTheGroundSettledAmongTheFixedBodies) {
    BrickHolder store(world, &types, nullptr);
    runSeconds(*world, 0.5f);
    for (int round = 0; round < 3; round++) {
        BrickHolder::BulkLoad bulk(store, 0);
        ASSERT_TRUE(store.add(makeBrick(round * 70, 10, 0, 1, 1, 1)));
    }
    {
        BrickHolder::BulkLoad bulk(store, 0);
        for (int x = 0; x < 5; x++)
            ASSERT_TRUE(store.add(makeBrick(x * 70, 20, 70, 1, 1, 1)));
    }
    EXPECT_EQ(world->numFixedBodies(), 8u);
    TestBox onBrick(*world, btVector3(0.5f, 8.0f, 0.5f), 1.0f, 0.0f);
    TestBox onGround(*world, btVector3(30.5f, 3.0f, 30.5f), 1.0f, 0.0f);
    runSeconds(*world, 2.0f);
    EXPECT_NEAR(onBrick.position().y(), 4.4f + 0.5f, 0.05f);
    EXPECT_NEAR(onGround.position().y(), 0.5f, 0.05f);
    store.clear();
    EXPECT_EQ(world->numFixedBodies(), 0u);
}

TEST_F(BrickBodiesTest, SpecialBrickTurnsItsTypesShape) {
    SpecialBrickType& type = test::addSpecialType(types, "Ramp", 2, 3, 4, {}, true);
    BrickHolder store(world, &types, nullptr);
    Brick ramp = makeBrick(0, 0, 0);
    ramp.type = 1;
    ramp.angle = 1;
    Brick* brick = store.add(ramp);
    ASSERT_NE(brick, nullptr);
    EXPECT_EQ(pieceOf(store, brick).shape, type.collisionShape.get());
    btQuaternion rotation = pieceOf(store, brick).place.getRotation();
    btQuaternion quarter(btVector3(0, 1, 0), SIMD_HALF_PI);
    EXPECT_NEAR(rotation.dot(quarter), 1.0, 1e-6);
    btVector3 origin = pieceOf(store, brick).place.getOrigin();
    EXPECT_FLOAT_EQ(origin.x(), 2); // turned: 4 studs along x
    EXPECT_FLOAT_EQ(origin.z(), 1);
    EXPECT_EQ(store.numBoxShapes(), 0u);
}

TEST_F(BrickBodiesTest, NonCollidingBrickStopsNothingButRaysFindIt) {
    BrickHolder store(world, &types, nullptr);
    Brick ghost = makeBrick(-5, 10, -5, 10, 1, 10);
    ghost.colliding = false;
    Brick* brick = store.add(ghost);
    ASSERT_NE(brick, nullptr);

    TestBox box(*world, btVector3(0.5f, 6, 0.5f), 1, 0);
    runSeconds(*world, 1);
    EXPECT_LT(box.position().y(), 2.0f); // fell through the brick to the ground
    EXPECT_EQ(world->doRaycast(btVector3(0, 10, 0), btVector3(0, 0, 0), nullptr), store.bodyOf(brick));

    store.setColliding(brick, true);
    TestBox second(*world, btVector3(2.5f, 6, 2.5f), 1, 0);
    runSeconds(*world, 1);
    EXPECT_NEAR(second.position().y(), 4.4f + 0.5f, 0.05f); // resting on top of it
}

// A box pushed across a brick slows down by friction × gravity (70).
TEST_F(BrickBodiesTest, SlipperyBricksSlideAtFrictionOneHundredth) {
    struct Case {
        unsigned char material;
        float boxFriction;
        float lowestSpeed;
        float highestSpeed;
    };
    Case const cases[] = {
        {materialSlippery, 1.0f, 4.1f, 4.5f}, // 5 - 0.01 × 70 × 1 s = 4.3
        {materialSlippery, 0.2f, 4.1f, 4.5f}, // whatever the box's own friction
        {materialNone, 1.0f, -0.1f, 0.1f},    // friction 1: stops at once
    };
    for (Case const& c : cases) {
        BrickHolder store(world, &types, nullptr);
        Brick floor = makeBrick(-50, 10, -50, 100, 1, 100);
        floor.material = c.material;
        ASSERT_NE(store.add(floor), nullptr);
        TestBox box(*world, btVector3(0, 4.4f + 0.5f, 0), c.boxFriction, 0);
        runSeconds(*world, 0.25f); // settle
        box.body->setLinearVelocity(btVector3(5, 0, 0));
        runSeconds(*world, 1);
        float speed = box.body->getLinearVelocity().x();
        EXPECT_GT(speed, c.lowestSpeed) << brickMaterialNames[c.material] << " " << c.boxFriction;
        EXPECT_LT(speed, c.highestSpeed) << brickMaterialNames[c.material] << " " << c.boxFriction;
    }
}

TEST_F(BrickBodiesTest, BouncyBricksGiveRestitutionOne) {
    float bounceHeight[2] = {};
    unsigned char const materials[2] = {materialBouncy, materialNone};
    for (int i = 0; i < 2; i++) {
        BrickHolder store(world, &types, nullptr);
        Brick floor = makeBrick(-50, 10, -50, 100, 1, 100);
        floor.material = materials[i];
        ASSERT_NE(store.add(floor), nullptr);
        // Dropped from 5 units above the brick's top (4.4).
        TestBox box(*world, btVector3(0, 4.4f + 0.5f + 5, 0), 1, 0);
        bool bounced = false;
        for (int frame = 0; frame < 120; frame++) {
            world->step(1000.0f / 60.0f);
            if (box.body->getLinearVelocity().y() > 0.5f)
                bounced = true;
            if (bounced)
                bounceHeight[i] = std::max(bounceHeight[i], box.position().y() - 4.9f);
        }
    }
    EXPECT_GT(bounceHeight[0], 4.0f);
    EXPECT_LT(bounceHeight[1], 0.5f);
}

// Bricks that share a chunk body keep their own material, and rays and contacts name the brick.
TEST_F(BrickBodiesTest, BricksOfOneChunkKeepTheirOwnMaterialsAndAreNamedByHits) {
    BrickHolder store(world, &types, nullptr);
    Brick slipperyFloor = makeBrick(0, 10, 0, 4, 1, 8);
    slipperyFloor.material = materialSlippery;
    Brick* slippery = store.add(slipperyFloor);
    Brick* plain = store.add(makeBrick(4, 10, 0, 4, 1, 8));
    ASSERT_TRUE(slippery && plain);
    ASSERT_EQ(store.bodyOf(slippery), store.bodyOf(plain));

    TestBox onSlippery(*world, btVector3(2, 4.4f + 0.5f, 1.5f), 1, 0);
    TestBox onPlain(*world, btVector3(6, 4.4f + 0.5f, 1.5f), 1, 0);
    runSeconds(*world, 0.25f);
    btVector3 point, normal;
    int part = -1;
    EXPECT_EQ(world->getFirstContact(onSlippery.body.get(), 0.1f, point, normal, nullptr, part),
              store.bodyOf(slippery));
    EXPECT_EQ(BrickHolder::brickHit(store.bodyOf(slippery), part), slippery);
    EXPECT_EQ(world->getFirstContact(onPlain.body.get(), 0.1f, point, normal, nullptr, part), store.bodyOf(plain));
    EXPECT_EQ(BrickHolder::brickHit(store.bodyOf(plain), part), plain);

    // Pushed along z: 3 - 0.01 × 70 × 0.5 s = 2.65 on the slippery brick; friction 1 stops at once.
    onSlippery.body->setLinearVelocity(btVector3(0, 0, 3));
    onPlain.body->setLinearVelocity(btVector3(0, 0, 3));
    runSeconds(*world, 0.5f);
    EXPECT_GT(onSlippery.body->getLinearVelocity().z(), 2.4f);
    EXPECT_LT(onPlain.body->getLinearVelocity().z(), 0.1f);

    // A material change applies to that brick's next contacts.
    store.setMaterial(plain, materialSlippery);
    onPlain.body->setLinearVelocity(btVector3(0, 0, 3));
    runSeconds(*world, 0.5f);
    EXPECT_GT(onPlain.body->getLinearVelocity().z(), 2.0f);

    // Removing a brick moves the chunk's last piece into its place; contacts follow at once.
    store.remove(slippery, false);
    EXPECT_EQ(world->getFirstContact(onPlain.body.get(), 0.1f, point, normal, nullptr, part), store.bodyOf(plain));
    EXPECT_EQ(BrickHolder::brickHit(store.bodyOf(plain), part), plain);
    EXPECT_EQ(world->getTouching(store.bodyOf(plain), static_cast<int>(plain->bodyPart)).size(), 1u);
    runSeconds(*world, 0.1f);
    EXPECT_EQ(world->getFirstContact(onPlain.body.get(), 0.1f, point, normal, nullptr, part), store.bodyOf(plain));
    EXPECT_EQ(BrickHolder::brickHit(store.bodyOf(plain), part), plain);

    int hitPart = -1;
    EXPECT_EQ(world->doRaycast(btVector3(7, 10, 7), btVector3(7, 0, 7), nullptr, point, normal, nullptr, hitPart),
              store.bodyOf(plain));
    EXPECT_EQ(BrickHolder::brickHit(store.bodyOf(plain), hitPart), plain);
    EXPECT_NEAR(point.y(), 4.4f, 1e-4f);
}

// A line through two bricks of one chunk body crosses two solids, not one from the first entry
// to the last exit.
TEST_F(BrickBodiesTest, SolidThicknessCountsEachBrickOfAChunk) {
    BrickHolder store(world, &types, nullptr);
    ASSERT_TRUE(store.add(makeBrick(0, 0, 0, 2, 3, 2)));
    ASSERT_TRUE(store.add(makeBrick(4, 0, 0, 2, 3, 2)));
    EXPECT_NEAR(world->solidThickness(btVector3(-1, 0.5f, 1), btVector3(7, 0.5f, 1), nullptr, nullptr), 4.0f, 1e-3f);
}

// A special type of several collision boxes puts each box into the chunk; every one of them
// names the brick, and removing the brick takes all of them.
TEST_F(BrickBodiesTest, SpecialBrickOfSeveralBoxesIsNamedByEachBox) {
    SpecialBrickType& type = test::addSpecialType(types, "Steps", 4, 3, 1);
    auto lower = std::make_shared<btBoxShape>(btVector3(2, 0.2f, 0.5f));
    auto upper = std::make_shared<btBoxShape>(btVector3(1, 0.2f, 0.5f));
    auto* compound = new btCompoundShape(false, 2);
    compound->addChildShape(btTransform(btQuaternion::getIdentity(), btVector3(0, -0.4f, 0)), lower.get());
    compound->addChildShape(btTransform(btQuaternion::getIdentity(), btVector3(1, 0.4f, 0)), upper.get());
    type.collisionShape =
        std::shared_ptr<btCollisionShape>(compound, [lower, upper](btCollisionShape* shape) { delete shape; });
    std::weak_ptr<btCollisionShape> shape = type.collisionShape;

    BrickHolder store(world, &types, nullptr);
    Brick* plain = store.add(makeBrick(6, 0, 0, 1, 3, 1));
    Brick steps = makeBrick(0, 0, 0);
    steps.type = 1;
    Brick* special = store.add(steps);
    ASSERT_TRUE(plain && special);
    ASSERT_EQ(store.bodyOf(plain), store.bodyOf(special));
    float hitHeight = 0;
    auto brickBelow = [&](float x) {
        btVector3 point, normal;
        int part = -1;
        btCollisionObject* body =
            world->doRaycast(btVector3(x, 10, 0.5f), btVector3(x, 0.1f, 0.5f), nullptr, point, normal, nullptr, part);
        hitHeight = point.y();
        return BrickHolder::brickHit(body, part);
    };
    EXPECT_EQ(brickBelow(0.5f), special);
    EXPECT_NEAR(hitHeight, 0.4f, 1e-4f); // the lower box only
    EXPECT_EQ(brickBelow(3.5f), special);
    EXPECT_NEAR(hitHeight, 1.2f, 1e-4f); // the upper box
    EXPECT_EQ(brickBelow(6.5f), plain);

    // The plain brick was the chunk's first piece: a box of the special brick moves into its
    // place, and the special brick still names a box of its own.
    store.remove(plain, false);
    ASSERT_NE(store.bodyOf(special), nullptr);
    EXPECT_EQ(BrickHolder::brickHit(store.bodyOf(special), static_cast<int>(special->bodyPart)), special);
    EXPECT_EQ(brickBelow(0.5f), special);
    EXPECT_EQ(brickBelow(3.5f), special);
    EXPECT_EQ(brickBelow(6.5f), nullptr);
    plain = store.add(makeBrick(6, 0, 0, 1, 3, 1));
    ASSERT_TRUE(plain);

    type.collisionShape.reset();
    EXPECT_FALSE(shape.expired()); // the brick's pieces still use it
    store.remove(special, false);
    EXPECT_TRUE(shape.expired());
    EXPECT_EQ(brickBelow(0.5f), nullptr);
    EXPECT_EQ(brickBelow(3.5f), nullptr);
    EXPECT_EQ(brickBelow(6.5f), plain);
}

TEST_F(BrickBodiesTest, CatalogueReloadKeepsShapesAliveAndTypesNamed) {
    test::addSpecialType(types, "Alpha", 1, 1, 1, {}, true);
    test::addSpecialType(types, "Beta", 2, 1, 2, {}, true);
    BrickHolder store(world, &types, nullptr);
    Brick beta = makeBrick(0, 10, 0);
    beta.type = 2;
    Brick* brick = store.add(beta);
    ASSERT_NE(brick, nullptr);
    std::weak_ptr<btCollisionShape> oldShape = types.specials[1]->collisionShape;

    // A reload as the catalogue does it: every record rebuilt, in a new order.
    types.loadCount++;
    types.specials.clear();
    test::addSpecialType(types, "Beta", 2, 1, 2, {}, true);
    test::addSpecialType(types, "Gamma", 1, 1, 1, {}, true);
    EXPECT_FALSE(oldShape.expired()); // the brick's body still holds it

    SpecialBrickType const* type = store.typeOf(*brick);
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(type->name, "Beta");
    EXPECT_EQ(brick->type, 1);

    // The old shape still works in the world.
    TestBox box(*world, btVector3(1, 4.4f + 2, 1), 1, 0);
    runSeconds(*world, 1);
    EXPECT_NEAR(box.position().y(), 4.4f + 0.5f, 0.05f);

    // A reload that drops the type makes the brick basic.
    types.loadCount++;
    types.specials.clear();
    test::addSpecialType(types, "Gamma", 1, 1, 1, {}, true);
    EXPECT_EQ(store.typeOf(*brick), nullptr);
    EXPECT_EQ(brick->type, 0);

    store.remove(brick, false);
    EXPECT_TRUE(oldShape.expired());
}

// A brick's body is found from where it is and whether it collides: switching the flag moves its
// piece from one chunk body to the other and leaves nothing behind, and neither a copy of a
// stored brick nor a store without a world has a body.
TEST_F(BrickBodiesTest, SwitchingCollisionMovesTheBrickToTheOtherChunkBody) {
    BrickHolder store(world, &types, nullptr);
    Brick* brick = store.add(makeBrick(0, 0, 0, 2, 3, 2));
    Brick* neighbour = store.add(makeBrick(4, 0, 0, 2, 3, 2));
    ASSERT_TRUE(brick && neighbour);
    btCollisionObject* solid = store.bodyOf(brick);
    ASSERT_NE(solid, nullptr);
    Brick copy = *brick;
    EXPECT_EQ(store.bodyOf(&copy), nullptr);

    store.setColliding(brick, false);
    btCollisionObject* ghost = store.bodyOf(brick);
    ASSERT_NE(ghost, nullptr);
    EXPECT_NE(ghost, solid);
    EXPECT_TRUE(ghost->getCollisionFlags() & btCollisionObject::CF_NO_CONTACT_RESPONSE);
    EXPECT_EQ(store.numChunks(), 2u);
    EXPECT_EQ(store.bodyOf(neighbour), solid);
    EXPECT_EQ(static_cast<btCompoundShape const*>(solid->getCollisionShape())->getNumChildShapes(), 1);

    store.setColliding(brick, true);
    EXPECT_EQ(store.bodyOf(brick), solid);
    EXPECT_EQ(store.numChunks(), 1u);
    EXPECT_EQ(world->doRaycast(btVector3(1, 5, 1), btVector3(1, -1, 1), nullptr), solid);

    store.remove(brick, false);
    store.remove(neighbour, false);
    EXPECT_EQ(store.numChunks(), 0u);

    BrickHolder bare(nullptr, &types, nullptr);
    EXPECT_EQ(bare.bodyOf(bare.add(makeBrick(0, 0, 0, 1, 1, 1))), nullptr);
}

} // namespace
} // namespace qvl::bricks
