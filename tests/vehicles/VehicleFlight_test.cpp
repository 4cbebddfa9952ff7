// One substep of flight and of floating and rowing on a box-bodied vehicle in a headless world:
// the steps are called directly, so only their own velocity changes show.
#include <cmath>
#include <limits>
#include <memory>

#include <gtest/gtest.h>

#include "simulation/ObjHolder.h"
#include "simulation/PhysicsWorld.h"
#include "simulation/WaterSurface.h"
#include "vehicles/Vehicle.h"

namespace qvl::vehicles {
namespace {

constexpr float t = 1.0f / 60.0f;
constexpr float g = 70.0f;

class VehicleFlightStep : public ::testing::Test {
protected:
    void SetUp() override {
        vehicle = vehicles.create();
        vehicle->modelTypeId = 0;
        vehicle->boxHalfExtents = {1, 1, 2}; // a hull 2 studs tall
        vehicle->forwardAxis = {0, 0, -1};
        ASSERT_TRUE(vehicle->buildServer(world, nullptr, btVector3(0, 50, 0)));
        body = vehicle->getBody();
        body->setGravity(btVector3(0, -g, 0));
        vehicle->flight.on = true;
    }
    void TearDown() override {
        vehicle.reset();
        vehicles.clear();
    }
    btVector3 forward() const { return btVector3(0, 0, -1); }
    btVector3 up() const { return btVector3(0, 1, 0); }
    btVector3 side() const { return forward().cross(up()); }
    // The velocity change of one flight substep from `v`.
    btVector3 flyFrom(btVector3 const& v) {
        body->setLinearVelocity(v);
        vehicle->flyStep(t);
        return body->getLinearVelocity() - v;
    }

    std::shared_ptr<simulation::PhysicsWorld> world = std::make_shared<simulation::PhysicsWorld>();
    simulation::ObjHolder<Vehicle> vehicles{simulation::SimObjectType::vehicle, nullptr};
    std::shared_ptr<Vehicle> vehicle;
    btRigidBody* body = nullptr;
};

TEST(VehicleTuning, ClampsTakeRangesAndNonFiniteValuesTheirDefaults) {
    float const nan = std::numeric_limits<float>::quiet_NaN();
    VehicleFlight flight;
    flight.stallAngle = 3;
    flight.turnBank = -1;
    flight.response = 0;
    flight.thrust = nan;
    flight.maxSpeed = std::numeric_limits<float>::infinity();
    flight.clampValues();
    EXPECT_EQ(flight.stallAngle, 1.5f);
    EXPECT_EQ(flight.turnBank, 0.0f);
    EXPECT_EQ(flight.response, 0.01f);
    EXPECT_EQ(flight.thrust, 0.0f);
    EXPECT_EQ(flight.maxSpeed, 120.0f);
    VehicleRowing rowing;
    rowing.response = 0;
    rowing.turnRate = 99;
    rowing.keelDamping = nan;
    rowing.thrust = 1e9f;
    rowing.clampValues();
    EXPECT_EQ(rowing.response, 0.01f);
    EXPECT_EQ(rowing.turnRate, 20.0f);
    EXPECT_EQ(rowing.keelDamping, 1.5f);
    EXPECT_EQ(rowing.thrust, 10000.0f);
}

// With no forward speed the wings have no authority: thrust and drag alone change the velocity,
// and the angular velocity stays.
TEST_F(VehicleFlightStep, WithoutForwardSpeedOnlyThrustAndDragAct) {
    vehicle->flight.thrust = 50;
    vehicle->driven = true;
    vehicle->driverInput.forward = 1;
    vehicle->hasLookDirection = true;
    vehicle->lookDirection = {0, 1, 0};
    body->setAngularVelocity(btVector3(0.3f, 0, 0));
    btVector3 v = side() * 10;
    btVector3 expected = 50 * t * forward() - (10.0f / 150) * (10.0f / 150) * g * t * side();
    btVector3 change = flyFrom(v);
    for (int axis = 0; axis < 3; axis++)
        EXPECT_NEAR(change[axis], expected[axis], 1e-5f) << axis;
    EXPECT_NEAR(body->getAngularVelocity().x(), 0.3f, 1e-6f);
    EXPECT_NEAR(body->getAngularVelocity().y(), 0.0f, 1e-6f);
}

// Level at the lift speed: exactly one g of lift along the body's up axis.
TEST_F(VehicleFlightStep, LevelFlightAtTheLiftSpeedLiftsOneG) {
    btVector3 change = flyFrom(forward() * 60);
    EXPECT_NEAR(change.dot(up()), g * t, 1e-4f);
}

// From twice the stall angle's sine on, the angle adds nothing: the lift across the velocity is
// that of the forward speed alone.
TEST_F(VehicleFlightStep, PastTheStallTheAngleTermIsNothing) {
    vehicle->flight.wingDamping = 0;
    vehicle->flight.finDamping = 0;
    float const s = std::sin(vehicle->flight.stallAngle);
    for (float alpha : {2 * s, 0.8f, 0.95f}) {
        SCOPED_TRACE(alpha);
        float fwd = 60;
        float speed = fwd / std::sqrt(1 - alpha * alpha);
        btVector3 v = forward() * fwd - up() * (alpha * speed);
        btVector3 lift = (up() - (up().dot(v) / v.length2()) * v).normalized();
        EXPECT_NEAR(flyFrom(v).dot(lift), g * t, 1e-3f);
    }
    // Below the stall the angle adds lift.
    btVector3 v = forward() * 60 - up() * 10;
    btVector3 lift = (up() - (up().dot(v) / v.length2()) * v).normalized();
    EXPECT_GT(flyFrom(v).dot(lift), 1.1f * g * t);
}

TEST_F(VehicleFlightStep, LeftAndRightTogetherRollRight) {
    vehicle->driven = true;
    auto rollWith = [&](bool left, bool right) {
        vehicle->driverInput.left = left;
        vehicle->driverInput.right = right;
        body->setAngularVelocity(btVector3(0, 0, 0));
        flyFrom(forward() * 60);
        return body->getAngularVelocity().dot(forward());
    };
    float const step = 2.2f / 0.25f * t;
    EXPECT_NEAR(rollWith(false, true), step, 1e-5f);
    EXPECT_NEAR(rollWith(true, true), step, 1e-5f);
    EXPECT_NEAR(rollWith(true, false), -step, 1e-5f);
}

// Undriven, the nose turns toward the velocity with half the driven authority; slower than 1
// stud a second there is nothing to turn toward and the wings only level.
TEST_F(VehicleFlightStep, AnUndrivenFlierNosesIntoItsVelocity) {
    body->setAngularVelocity(btVector3(0, 0, 0));
    flyFrom(forward() * 40 + side() * 10);
    EXPECT_NEAR(body->getAngularVelocity().dot(up()), -0.7f / 0.25f * t * 0.5f, 1e-5f);

    btTransform banked = body->getWorldTransform();
    banked.setRotation(btQuaternion(forward(), 0.4f));
    body->setWorldTransform(banked);
    body->setAngularVelocity(btVector3(0, 0, 0));
    flyFrom(btVector3(0, 0, -0.5f) + side() * 0.5f);
    btVector3 omega = body->getAngularVelocity();
    EXPECT_NEAR(omega.dot(btVector3(0, 1, 0)), 0.0f, 1e-6f);
    EXPECT_GT(std::fabs(omega.dot(forward())), 0.0f);
}

// --- Floating and rowing ---

class VehicleFloatStep : public VehicleFlightStep {
protected:
    void SetUp() override {
        VehicleFlightStep::SetUp();
        vehicle->flight.on = false;
    }
    // Still water whose level puts the hull's bottom `depth` hull heights under it.
    simulation::WaterSurface waterAtDepth(float depth, float strength = 0, float direction = 0) const {
        float bottom = body->getWorldTransform().getOrigin().y() - 1;
        return simulation::WaterSurface(bottom + 2 * depth, strength, direction, 0);
    }
    btVector3 floatFrom(btVector3 const& v, simulation::WaterSurface const& water) {
        body->setLinearVelocity(v);
        vehicle->floatStep(t, water);
        return body->getLinearVelocity() - v;
    }
};

// Buoyancy 1 fully under carries the weight (weight × t of impulse), half under half of it; the
// water's drag then takes its share of the vertical speed.
TEST_F(VehicleFloatStep, TheBuoyantPushFollowsTheDepth) {
    vehicle->buoyancy = 1;
    for (float depth : {1.0f, 3.0f, 0.5f}) {
        SCOPED_TRACE(depth);
        float submerged = std::min(depth, 1.0f);
        float pushed = submerged * g * t;
        EXPECT_NEAR(floatFrom(btVector3(0, 0, 0), waterAtDepth(depth)).y(), pushed * std::exp(-6 * submerged * t),
                    1e-5f);
    }
    EXPECT_EQ(floatFrom(btVector3(0, 0, 0), waterAtDepth(-0.1f)).length(), 0.0f);
}

// A quarter under gives full control; at a tenth, thrust, keel and turning act at 40 %.
TEST_F(VehicleFloatStep, RowingControlGrowsToAQuarterSubmerged) {
    vehicle->rowing.on = true;
    vehicle->driven = true;
    for (float depth : {0.25f, 0.5f, 0.1f}) {
        SCOPED_TRACE(depth);
        float r = std::min(4 * depth, 1.0f);
        vehicle->driverInput = DriveInput();
        vehicle->driverInput.forward = 1;
        EXPECT_NEAR(floatFrom(btVector3(0, 0, 0), waterAtDepth(depth)).dot(forward()), 10 * r * t, 1e-5f);
        vehicle->driverInput = DriveInput();
        EXPECT_NEAR(floatFrom(side() * 2, waterAtDepth(depth)).dot(side()), -2 * 1.5f * r * t, 1e-5f);
        vehicle->driverInput.left = 1;
        body->setAngularVelocity(btVector3(0, 0, 0));
        floatFrom(btVector3(0, 0, 0), waterAtDepth(depth));
        EXPECT_NEAR(body->getAngularVelocity().y(), 1.0f / 0.4f * t * r, 1e-5f);
    }
    // Both turning keys: no turn. Without buoyancy nothing pushes the hull up.
    vehicle->driverInput.right = 1;
    body->setAngularVelocity(btVector3(0, 0, 0));
    EXPECT_EQ(floatFrom(btVector3(0, 0, 0), waterAtDepth(1)).y(), 0.0f);
    EXPECT_EQ(body->getAngularVelocity().length(), 0.0f);
}

// Calm water has no current; waves carry the hull along their heading (here its length, which
// the keel leaves alone).
TEST_F(VehicleFloatStep, OnlyWavesCarryAHull) {
    vehicle->rowing.on = true;
    EXPECT_EQ(floatFrom(btVector3(0, 0, 0), waterAtDepth(0.5f)).length(), 0.0f);
    // Deep enough that the waves leave every sample point fully under.
    btVector3 carried = floatFrom(btVector3(0, 0, 0), waterAtDepth(5, 0.5f, SIMD_HALF_PI));
    EXPECT_NEAR(carried.z(), 0.5f * 1.5f * t, 1e-5f);
    EXPECT_NEAR(carried.x(), 0.0f, 1e-6f);
}

} // namespace
} // namespace qvl::vehicles
