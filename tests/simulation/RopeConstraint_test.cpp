/*
 * Tests the rope constraint both inside a stepped world and on its own, by calling the functions
 * Bullet's solver would call. A rope joins two bodies, or a body and Bullet's fixed body, and
 * limits the length of the path from one anchor through the bends to the other. The world tests
 * let a ball fall until the rope holds it, and the others check the measured path and the single
 * solver row directly.
 */
#include "simulation/RopeConstraint.h"

#include <gtest/gtest.h>

#include "simulation/PhysicsBody.h"
#include "simulation/PhysicsWorld.h"

namespace qvl::simulation {
namespace {

std::unique_ptr<PhysicsBody> makeBall(btVector3 const& at) {
    auto shape = std::make_shared<btSphereShape>(0.25f);
    btVector3 inertia;
    shape->calculateLocalInertia(1, inertia);
    btTransform place;
    place.setIdentity();
    place.setOrigin(at);
    auto ball = std::make_unique<PhysicsBody>(bodyKindDynamic, shape, 1, inertia,
                                              std::make_unique<btDefaultMotionState>(place));
    // Keeps Bullet from putting the ball to sleep, so it goes on being simulated however long it
    // hangs still.
    ball->get()->setActivationState(DISABLE_DEACTIVATION);
    return ball;
}

btVector3 positionOf(PhysicsBody const& body) { return body.get()->getWorldTransform().getOrigin(); }

TEST(RopeConstraint, SlackRopeIsFreeAndATautOneHolds) {
    auto world = std::make_shared<PhysicsWorld>();
    auto ball = makeBall({0, 18, 0});
    ASSERT_TRUE(ball->addTo(world));
    // Anchored at a fixed world point: the fixed body's pivot is the point itself.
    btVector3 anchor(0, 20, 0);
    RopeConstraint rope(btTypedConstraint::getFixedBody(), *ball->get(), anchor, btVector3(0, 0, 0), 5);
    world->addRope(&rope);

    // The fall covers about 0.7 units, so the ball is some 2.7 below the anchor, well short of the
    // rope's 5, and its speed must be that of gravity alone.
    world->step(1000); // 8/60 s: still slack, so the ball falls freely
    EXPECT_NEAR(ball->get()->getLinearVelocity().y(), -70.0f * 8 / 60, 0.01f);

    for (int i = 0; i < 12; i++)
        world->step(1000);
    EXPECT_NEAR((positionOf(*ball) - anchor).length(), 5.0f, 0.15f);
    EXPECT_NEAR(positionOf(*ball).y(), 15.0f, 0.15f);

    btVector3 directionA, directionB;
    EXPECT_NEAR(rope.measure(directionA, directionB), 5.0f, 0.15f);
    EXPECT_NEAR(directionA.y(), -1.0f, 1e-3f); // the anchor would move down to shorten it
    EXPECT_NEAR(directionB.y(), 1.0f, 1e-3f);
    // The rope is a local declared after the world and the ball, so it is destroyed before them
    // and has to leave the world first.
    world->removeRope(&rope);
}

TEST(RopeConstraint, PathRunsThroughTheBends) {
    auto world = std::make_shared<PhysicsWorld>();
    auto ball = makeBall({10, 19, 0});
    ASSERT_TRUE(ball->addTo(world));
    RopeConstraint rope(btTypedConstraint::getFixedBody(), *ball->get(), btVector3(0, 20, 0), btVector3(0, 0, 0), 12);
    rope.bends = {btVector3(10, 20, 0)};
    world->addRope(&rope);

    btVector3 directionA, directionB;
    // Ten units from the anchor to the bend and one down to the ball; the straight distance would
    // be only about 10.05.
    EXPECT_NEAR(rope.measure(directionA, directionB), 11.0f, 1e-4f);
    EXPECT_NEAR(directionA.x(), 1.0f, 1e-6f); // the first anchor pulls toward the first bend
    EXPECT_NEAR(directionB.y(), 1.0f, 1e-6f); // the ball toward the last bend, not the anchor
    EXPECT_EQ(directionA.w(), 0.0f);

    for (int i = 0; i < 12; i++)
        world->step(1000);
    // 10 units to the bend leave 2 below it; a straight rope would let the ball fall to ~13.4.
    EXPECT_NEAR(positionOf(*ball).y(), 18.0f, 0.15f);
    EXPECT_NEAR(positionOf(*ball).x(), 10.0f, 0.15f);
    world->removeRope(&rope);
}

TEST(RopeConstraint, AnchorsInOnePlaceAndParameters) {
    auto a = makeBall({1, 2, 3});
    auto b = makeBall({1, 2, 3});
    RopeConstraint rope(*a->get(), *b->get(), btVector3(0, 0, 0), btVector3(0, 0, 0), 4);
    EXPECT_EQ(rope.getConstraintType(), 14);
    // Nonzero starting values show that measure overwrites both directions. With no distance
    // between the anchors there is no direction to normalize, and zero vectors come back instead
    // of NaN.
    btVector3 directionA(9, 9, 9), directionB(9, 9, 9);
    EXPECT_EQ(rope.measure(directionA, directionB), 0.0f);
    EXPECT_EQ(directionA, btVector3(0, 0, 0));
    EXPECT_EQ(directionB, btVector3(0, 0, 0));

    // The rope takes no parameters of its own: a value set here is dropped and reads back as zero.
    rope.setParam(BT_CONSTRAINT_ERP, 0.7f);
    EXPECT_EQ(rope.getParam(BT_CONSTRAINT_ERP), 0.0f);
    EXPECT_EQ(rope.getParam(BT_CONSTRAINT_STOP_CFM, 2), 0.0f);

    btTypedConstraint::btConstraintInfo1 info1;
    rope.getInfo1(&info1);
    EXPECT_EQ(info1.m_numConstraintRows, 1);
    EXPECT_EQ(info1.nub, 5);
}

TEST(RopeConstraint, RowPullsOnlyAndCorrectsStretch) {
    auto a = makeBall({0, 0, 0});
    auto b = makeBall({6, 0, 0});
    RopeConstraint rope(*a->get(), *b->get(), btVector3(0, 0, 0), btVector3(0, 0, 0), 4);

    // Three scalars an axis leave room for x, y and z only, so getInfo2 must not write a fourth.
    // The limits and cfm start at values the row has to replace.
    btScalar j1Linear[3] = {}, j1Angular[3] = {}, j2Linear[3] = {}, j2Angular[3] = {};
    btScalar error = 0, cfm = 1, lower = -1, upper = 1;
    btTypedConstraint::btConstraintInfo2 info{};
    info.fps = 60;
    info.erp = 0.2f;
    info.m_J1linearAxis = j1Linear;
    info.m_J1angularAxis = j1Angular;
    info.m_J2linearAxis = j2Linear;
    info.m_J2angularAxis = j2Angular;
    info.rowskip = 3;
    info.m_constraintError = &error;
    info.cfm = &cfm;
    info.m_lowerLimit = &lower;
    info.m_upperLimit = &upper;
    rope.getInfo2(&info);
    EXPECT_FLOAT_EQ(error, 60 * 0.2f * 2); // stretched by 2
    EXPECT_EQ(cfm, 0.0f);
    // A positive impulse moves the first body along +x and the second along -x, toward each other.
    // The lower limit of zero therefore means the rope can pull but not push.
    EXPECT_EQ(lower, 0.0f);
    EXPECT_EQ(upper, 3.4028235e38f);
    EXPECT_FLOAT_EQ(j1Linear[0], 1.0f);
    EXPECT_FLOAT_EQ(j2Linear[0], -1.0f);

    // The path is 6, so the row allows the ends to part at up to 240 units a second, which is just
    // the 4 spare units in one step of 1/60 s. Scaling this by erp would stop them short of the
    // full length.
    rope.maxLength = 10; // slack by 4: no error reduction
    rope.getInfo2(&info);
    EXPECT_FLOAT_EQ(error, 60 * -4.0f);
}

} // namespace
} // namespace qvl::simulation
