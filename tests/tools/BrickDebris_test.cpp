// Brick debris in a real physics world: the pieces' bodies, shapes, random launch, fade and
// removal.
#include "tools/BrickDebris.h"

#include <filesystem>
#include <memory>
#include <random>
#include <vector>

#include <BulletCollision/CollisionShapes/btUniformScalingShape.h>
#include <btBulletDynamicsCommon.h>
#include <gtest/gtest.h>

#include "bricks/BrickTypes.h"
#include "bricks/SpecialBrickType.h"
#include "simulation/PhysicsWorld.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

namespace qvl::tools {
namespace {

// Spawns bricks as debris in a real Bullet world and reads the resulting bodies back. Bricks are
// built at a fixed corner, (3, 2, -4). Spawning turns one into a piece with a body, update ages
// the pieces in milliseconds, and the lifetime decides how they fade and when they leave the
// world. The brick's type picks the shape: left at its default it gives a box of the brick's own
// sizes, and n gives the shape of special type n - 1, both at 98 %.
bricks::Brick brickOf(int width, int height, int length, int angle = 0, uint8_t alpha = 255) {
    bricks::Brick brick;
    brick.x = 3;
    brick.y = 2;
    brick.z = -4;
    brick.width = static_cast<uint8_t>(width);
    brick.height = static_cast<uint8_t>(height);
    brick.length = static_cast<uint8_t>(length);
    brick.angle = static_cast<uint8_t>(angle);
    brick.color.a = alpha;
    return brick;
}

// Bodies are counted against what a new world already holds, so the number covers just what debris
// adds or leaves behind. The tests keep their BrickDebris as a local, destroyed before these
// members; a shrunk hull still points at the shape in types.
struct Debris : ::testing::Test {
    int bodiesInWorld() const { return world->dynamicsWorld->getNumCollisionObjects() - baseObjects; }

    std::shared_ptr<simulation::PhysicsWorld> world = std::make_shared<simulation::PhysicsWorld>();
    // Must stay below world: members initialise in declaration order, and this reads through that
    // pointer.
    int baseObjects = world->dynamicsWorld->getNumCollisionObjects();
    bricks::BrickTypes types;
};

TEST_F(Debris, SeventySpawnsMake64PiecesLaunchedFromTheEngineInOrder) {
    BrickDebris debris(world, &types);
    debris.randomEngine.seed(7);
    for (int i = 0; i < 70; i++)
        debris.spawn(brickOf(1, 3, 1));
    // The last six spawns leave no piece. The comparison below starts at the engine's first draw,
    // so pieces[0] has to be the first brick spawned; dropping the oldest piece to make room would
    // fail here.
    ASSERT_EQ(debris.pieces.size(), 64u);
    EXPECT_EQ(bodiesInWorld(), 64);

    // The same draws from an engine seeded alike: vx, vy, vz, then the spin's z, y and x.
    std::mt19937 engine(7);
    std::uniform_real_distribution<float> sideways(-4.5f, 4.5f), upwards(9.0f, 13.5f), spin(-5.0f, 5.0f);
    for (BrickDebris::Piece const& piece : debris.pieces) {
        btRigidBody const& body = *piece.body;
        EXPECT_EQ(body.getBroadphaseHandle()->m_collisionFilterGroup, 8);
        // 11 is 8 + 2 + 1, so the mask includes the pieces' own group 8 and two pieces pass each
        // other's filter.
        EXPECT_EQ(body.getBroadphaseHandle()->m_collisionFilterMask, 11);
        EXPECT_EQ(body.getGravity(), btVector3(0, -25, 0));
        // Declarators are evaluated from left to right, which fixes the order of the draws; as
        // constructor arguments their order would be unspecified. One draw too many or too few
        // also upsets the pieces after it.
        float vx = sideways(engine), vy = upwards(engine), vz = sideways(engine);
        float sz = spin(engine), sy = spin(engine), sx = spin(engine);
        EXPECT_EQ(body.getLinearVelocity(), btVector3(vx, vy, vz));
        EXPECT_EQ(body.getAngularVelocity(), btVector3(sx, sy, sz));
        EXPECT_EQ(body.getActivationState(), DISABLE_DEACTIVATION);
        // The world is not stepped here, so the body still stands where it was spawned: x = 3 +
        // 0.5, z = -4 + 0.5 and y = (2 + 1.5) * 0.4, one unit of height being 0.4 tall.
        EXPECT_EQ(body.getWorldTransform().getOrigin(), btVector3(3.5f, 0.4f * 3.5f, -3.5f)) << "the brick's centre";
    }
}

TEST_F(Debris, ABasicBrickBecomesABoxTwoPercentSmaller) {
    BrickDebris debris(world, &types);
    debris.spawn(brickOf(2, 3, 4, 1));
    ASSERT_EQ(debris.pieces.size(), 1u);
    auto const* box = dynamic_cast<btBoxShape const*>(debris.pieces[0].body->getCollisionShape());
    ASSERT_NE(box, nullptr);
    // Length 4 gives 2 * 0.98 = 1.96, height 3 * 0.4 = 1.2 gives 0.6 * 0.98 = 0.588, and width 2
    // gives 0.98. Bullet stores a box's extents less the collision margin, so the getter that adds
    // it back is the one to compare.
    btVector3 half = box->getHalfExtentsWithMargin();
    EXPECT_NEAR(half.x(), 1.96f, 1e-5f) << "at angle 1 the length runs along x";
    EXPECT_NEAR(half.y(), 0.588f, 1e-5f);
    EXPECT_NEAR(half.z(), 0.98f, 1e-5f);
}

TEST(DebrisShapes, CompoundsKeepTheirChildrenAndOtherConvexShapesAreScaled) {
    btCompoundShape compound;
    btBoxShape child(btVector3(0.5f, 0.2f, 0.5f));
    btTransform offset(btQuaternion(btVector3(0, 1, 0), 0.3f), btVector3(1, 0.4f, -2));
    compound.addChildShape(offset, &child);
    // The same child goes in twice, yet three shapes are owned afterwards: a copy is made per
    // entry, not per distinct child.
    compound.addChildShape(btTransform(btQuaternion::getIdentity(), btVector3(-1, 0, 0)), &child);
    std::vector<btCollisionShape*> owned;
    auto* shrunk = dynamic_cast<btCompoundShape*>(BrickDebris::shrunkShape(&compound, owned));
    ASSERT_NE(shrunk, nullptr);
    ASSERT_EQ(shrunk->getNumChildShapes(), 2);
    EXPECT_EQ(owned.size(), 3u) << "the compound and both children";
    // Offsets shrink along with the boxes and rotations stay as they are. Shrinking the boxes
    // alone would open gaps between parts that touch.
    btTransform const& first = shrunk->getChildTransform(0);
    EXPECT_NEAR((first.getOrigin() - btVector3(0.98f, 0.392f, -1.96f)).length(), 0.0f, 1e-5f);
    EXPECT_NEAR(first.getRotation().angleShortestPath(offset.getRotation()), 0.0f, 1e-4f);
    auto const* shrunkChild = dynamic_cast<btBoxShape const*>(shrunk->getChildShape(0));
    ASSERT_NE(shrunkChild, nullptr);
    EXPECT_NEAR((shrunkChild->getHalfExtentsWithMargin() - btVector3(0.49f, 0.196f, 0.49f)).length(), 0.0f, 1e-5f);

    btConvexHullShape hull;
    hull.addPoint(btVector3(0, 0, 0));
    hull.addPoint(btVector3(1, 0, 0));
    hull.addPoint(btVector3(0, 1, 0));
    hull.addPoint(btVector3(0, 0, 1));
    auto* scaled = dynamic_cast<btUniformScalingShape*>(BrickDebris::shrunkShape(&hull, owned));
    ASSERT_NE(scaled, nullptr);
    EXPECT_FLOAT_EQ(scaled->getUniformScalingFactor(), 0.98f);
    // The hull is not copied, so it has to outlive the wrapper that points at it.
    EXPECT_EQ(scaled->getChildShape(), &hull);

    btStaticPlaneShape plane(btVector3(0, 1, 0), 0);
    EXPECT_EQ(BrickDebris::shrunkShape(&plane, owned), nullptr) << "not convex: the caller falls back to a box";
    // A Bullet compound does not delete its children, nor a scaling wrapper the shape inside it,
    // so the list's owner frees what was allocated.
    for (btCollisionShape* shape : owned)
        delete shape;
}

// The shipped catalogue's and a real add-on's special types: a compound of collision boxes falls
// as the same compound 2 % smaller, turned by the brick's angle; a convex hull is wrapped at 0.98.
TEST_F(Debris, RealSpecialTypesFallAsTheirOwnShapesShrunk) {
    QVL_REQUIRE_TESTDATA();
    namespace fs = std::filesystem;
    test::TempDir dir;
    test::ScopedCurrentPath here(dir.path());
    fs::create_directories("Assets/brick");
    fs::create_directory_symlink(test::sourceDir() / "game/Assets/brick/types", "Assets/brick/types");
    fs::create_directories("Add-ons");
    fs::copy(test::testdataDir() / "brickscripts/Brick_Illogic", "Add-ons/Brick_Illogic", fs::copy_options::recursive);
    // Copying carries the source's permission bits over, so a read-only source tree would give
    // read-only copies. The add option sets the owner's write bit and keeps the others.
    for (auto const& entry : fs::recursive_directory_iterator("Add-ons"))
        fs::permissions(entry.path(), fs::perms::owner_write, fs::perm_options::add);
    {
        test::LogCapture quiet; // the add-on's wires name base-game files it does not hold
        types.load("Assets/brick/types", "Add-ons");
    }
    int compound = -1, hull = -1;
    for (size_t index = 0; index < types.specials.size(); index++) {
        btCollisionShape const* shape = types.specials[index]->collisionShape.get();
        if (!shape)
            continue;
        if (compound < 0 && shape->isCompound() && static_cast<btCompoundShape const*>(shape)->getNumChildShapes() > 1)
            compound = static_cast<int>(index);
        if (hull < 0 && shape->getShapeType() == CONVEX_HULL_SHAPE_PROXYTYPE)
            hull = static_cast<int>(index);
    }
    ASSERT_GE(compound, 0) << "a type with several collision boxes";
    ASSERT_GE(hull, 0) << "a type shaped as a convex hull";

    BrickDebris debris(world, &types);
    bricks::Brick brick = brickOf(1, 1, 1, 1);
    // A brick's type is the index in specials plus one: the type at index 0 is chosen by 1.
    brick.type = static_cast<unsigned short>(compound + 1);
    debris.spawn(brick);
    brick.type = static_cast<unsigned short>(hull + 1);
    debris.spawn(brick);
    ASSERT_EQ(debris.pieces.size(), 2u);

    auto const& original = static_cast<btCompoundShape const&>(*types.specials[size_t(compound)]->collisionShape);
    auto const* shrunk = dynamic_cast<btCompoundShape const*>(debris.pieces[0].body->getCollisionShape());
    ASSERT_NE(shrunk, nullptr) << types.specials[size_t(compound)]->name;
    ASSERT_EQ(shrunk->getNumChildShapes(), original.getNumChildShapes());
    for (int child = 0; child < original.getNumChildShapes(); child++) {
        SCOPED_TRACE(child);
        btVector3 offset = original.getChildTransform(child).getOrigin() * 0.98f;
        EXPECT_LT((shrunk->getChildTransform(child).getOrigin() - offset).length(), 1e-5f);
        auto const* box = dynamic_cast<btBoxShape const*>(original.getChildShape(child));
        auto const* smaller = dynamic_cast<btBoxShape const*>(shrunk->getChildShape(child));
        // The first compound found has to consist of boxes; a child of another shape stops the
        // test here.
        ASSERT_TRUE(box && smaller);
        EXPECT_LT((smaller->getHalfExtentsWithMargin() - box->getHalfExtentsWithMargin() * 0.98f).length(), 1e-5f);
    }
    btQuaternion turned = debris.pieces[0].body->getWorldTransform().getRotation();
    EXPECT_NEAR(turned.angleShortestPath(btQuaternion(btVector3(0, 1, 0), SIMD_HALF_PI)), 0.0f, 1e-4f)
        << "the stored shape is unturned: angle 1 turns it a quarter";

    auto const* wrapped = dynamic_cast<btUniformScalingShape const*>(debris.pieces[1].body->getCollisionShape());
    ASSERT_NE(wrapped, nullptr) << types.specials[size_t(hull)]->name;
    EXPECT_FLOAT_EQ(wrapped->getUniformScalingFactor(), 0.98f);
    EXPECT_EQ(wrapped->getChildShape(), types.specials[size_t(hull)]->collisionShape.get());
}

// A shape that cannot be shrunk falls back to a box, and says so once for its type however
// often a server removes such bricks.
TEST_F(Debris, AnUnshrinkableTypeBecomesABoxAndIsLoggedOnce) {
    auto type = std::make_unique<bricks::SpecialBrickType>();
    // The line break in the name has to reach the log as a backslash and an n, so that a type's
    // name cannot start a log line of its own.
    type->name = "Ramp\nforged";
    type->collisionShape = std::make_shared<btStaticPlaneShape>(btVector3(0, 1, 0), 0);
    types.specials.push_back(std::move(type));
    BrickDebris debris(world, &types);
    test::LogCapture log;
    for (int i = 0; i < 3; i++) {
        bricks::Brick brick = brickOf(1, 3, 1);
        brick.type = 1;
        debris.spawn(brick);
    }
    ASSERT_EQ(debris.pieces.size(), 3u);
    EXPECT_NE(dynamic_cast<btBoxShape const*>(debris.pieces[2].body->getCollisionShape()), nullptr);
    EXPECT_EQ(log.errors(), (std::vector<std::string>{
                                "Brick type Ramp\\nforged has a collision shape debris can't shrink, using a box"}));
}

TEST_F(Debris, PiecesFadeOverTheirLastMomentsAndLeaveTheWorld) {
    BrickDebris debris(world, &types);
    // The lifetime is in seconds, update's argument in milliseconds: 0.2 is used up by two updates
    // of 100. The starting alpha is 102 / 255 = 0.4, and the fade multiplies it by the share of
    // time left.
    debris.setLifetime(0.2f);
    debris.spawn(brickOf(1, 1, 1, 0, 102));
    ASSERT_EQ(debris.looseBricks().size(), 1u);
    EXPECT_NEAR(debris.looseBricks()[0].alpha, 0.4f, 1e-6f) << "alpha 102 starts at 0.4";
    EXPECT_EQ(debris.looseBricks()[0].brick, &debris.pieces[0].brick);
    EXPECT_NEAR(debris.looseBricks()[0].transform[3][1], 0.4f * 2.5f, 1e-5f) << "the body's transform, origin last";
    debris.update(100);
    EXPECT_NEAR(debris.looseBricks()[0].alpha, 0.2f, 1e-6f) << "over the whole 200 ms: half way, half as opaque";
    debris.spawn(brickOf(1, 1, 1));
    // The first piece is now exactly 200 ms old, and reaching the lifetime is enough to be
    // removed. The second was spawned 100 ms in and has half its time left, so ages are kept per
    // piece.
    debris.update(100);
    EXPECT_EQ(debris.pieces.size(), 1u) << "the first expired, the second stays";
    EXPECT_EQ(bodiesInWorld(), 1);
    debris.update(100);
    EXPECT_TRUE(debris.pieces.empty());
    EXPECT_EQ(bodiesInWorld(), 0);

    debris.setLifetime(10);
    for (int i = 0; i < 3; i++)
        debris.spawn(brickOf(1, 1, 1));
    EXPECT_EQ(bodiesInWorld(), 3);
    // Setting 0 clears the existing pieces at once, without waiting for an update.
    debris.setLifetime(0);
    EXPECT_TRUE(debris.pieces.empty());
    EXPECT_EQ(bodiesInWorld(), 0);
    debris.spawn(brickOf(1, 1, 1));
    EXPECT_TRUE(debris.pieces.empty()) << "a lifetime of 0 makes no pieces";

    debris.setLifetime(10);
    debris.spawn(brickOf(1, 1, 1));
    {
        BrickDebris other(world, &types);
        other.spawn(brickOf(1, 1, 1));
        EXPECT_EQ(bodiesInWorld(), 2);
    }
    EXPECT_EQ(bodiesInWorld(), 1) << "a destroyed set takes its pieces out of the world";
}

} // namespace
} // namespace qvl::tools
