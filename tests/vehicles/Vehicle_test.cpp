// The client's side of a vehicle: its paint packet, how far a following camera stays and
// releasing a seat.
#include "support/Messages.h"
#include "vehicles/Vehicle.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "../simulation/DynamicTestSupport.h"
#include "graphics/Model.h"
#include "simulation/ObjHolder.h"
#include "simulation/SimClock.h"

namespace qvl::vehicles {
namespace {

// [12][7][u32 id][unused byte][four f32 colour channels]: 23 bytes.
TEST(VehicleClient, PaintPacketLayout) {
    simulation::ObjHolder<Vehicle> vehicles(simulation::SimObjectType::vehicle, nullptr);
    vehicles.clientSetNextId(0x01020304);
    auto vehicle = vehicles.create();
    vehicle->setPaintColor({0.25f, 0.5f, 1.0f, 0.75f});
    std::string packet = vehicle->makePaintPacket();
    ASSERT_EQ(packet.size(), 23u);
    EXPECT_EQ(packet.substr(0, 6), qvl::test::message(ServerPacketId::meshAppearance, "\x07\x04\x03\x02\x01"));
    float channels[4];
    std::memcpy(channels, packet.data() + 7, 16);
    EXPECT_EQ(channels[0], 0.25f);
    EXPECT_EQ(channels[1], 0.5f);
    EXPECT_EQ(channels[2], 1.0f);
    EXPECT_EQ(channels[3], 0.75f);
}

// 2.2 × the horizontal half diagonal of the model's box, else of the shape's bounds, else of a
// unit square.
TEST(VehicleClient, CameraDistanceFromModelShapeOrNothing) {
    Vehicle vehicle;
    EXPECT_NEAR(vehicle.getCameraDistance(), 2.2f * std::sqrt(2.0f), 1e-5f);
    btBoxShape box(btVector3(3, 1, 4));
    box.setMargin(0);
    vehicle.shape = std::make_shared<btCompoundShape>();
    vehicle.shape->setMargin(0);
    vehicle.shape->addChildShape(btTransform(btQuaternion::getIdentity(), btVector3(0, 5, 0)), &box);
    EXPECT_NEAR(vehicle.getCameraDistance(), 2.2f * 5.0f, 1e-4f);
    qvl::test::ScopedCurrentPath cwd(qvl::test::sourceDir() / "game");
    graphics::Model model(simulation::DynamicType::cubeModelPath, true, glm::vec3(2.0f));
    model.collisionHalfExtents = {0.3f, 5, 0.4f};
    vehicle.modelTypeId = 0;
    vehicle.modelHalfExtents = model.collisionHalfExtents * model.scale;
    EXPECT_NEAR(vehicle.getCameraDistance(), 2.2f * 1.0f, 1e-4f);
    // A model vehicle's half extents of 2 along x and 1.5 along z.
    vehicle.modelHalfExtents = {2.0f, 9.0f, 1.5f};
    EXPECT_NEAR(vehicle.getCameraDistance(), 5.5f, 1e-4f);
    vehicle.shape->removeChildShape(&box);
}

// The drawn pose follows the interpolated one at 1 - e^(-15 t) whatever the frame time: a frame
// of 0 ms changes nothing, one of a second all but closes the gap, the negated quaternion (the
// same orientation) turns nothing, and a pose that is not a number is replaced at once.
TEST(VehicleClient, TheDrawnPoseFollowsTheSnapshotsSmoothly) {
    Vehicle vehicle;
    glm::quat const turned = glm::angleAxis(1.0f, glm::vec3(0, 1, 0));
    vehicle.interpolator.addSnapshot(glm::vec3(10, 0, 0), turned, 0, 0);
    vehicle.updateSnapshot(16);
    EXPECT_EQ(vehicle.drawnPosition, glm::vec3(10, 0, 0)); // the first frame takes it as it is

    vehicle.drawnPosition = glm::vec3(0.0f);
    vehicle.drawnRotation = glm::quat(1, 0, 0, 0);
    vehicle.updateSnapshot(0);
    EXPECT_EQ(vehicle.drawnPosition, glm::vec3(0.0f));
    EXPECT_EQ(vehicle.drawnRotation, glm::quat(1, 0, 0, 0));
    vehicle.updateSnapshot(1000);
    EXPECT_GT(vehicle.drawnPosition.x, 10 * 0.999999f);
    EXPECT_GT(std::fabs(glm::dot(vehicle.drawnRotation, turned)), 0.999999f);

    vehicle.drawnRotation = -turned;
    vehicle.updateSnapshot(16);
    EXPECT_NEAR(std::fabs(glm::dot(glm::normalize(vehicle.drawnRotation), turned)), 1.0f, 1e-6f);

    vehicle.drawnPosition.y = std::nanf("");
    vehicle.updateSnapshot(16);
    EXPECT_EQ(vehicle.drawnPosition, glm::vec3(10, 0, 0));
}

// The wheels roll by the forward speed over their radius, wrapping inside (-2π, 2π).
TEST(VehicleClient, WheelsRollAndWrap) {
    Vehicle vehicle;
    vehicle.interpolator.addSnapshot(glm::vec3(0.0f), glm::quat(1, 0, 0, 0), 0, 0);
    vehicle.wheels.resize(2);
    vehicle.wheels[1].radius = 0;
    vehicle.netVelocity = glm::vec3(0, 0, -7); // backward along forwardAxis (0, 0, 1)
    for (int frame = 0; frame < 30; frame++) {
        vehicle.updateSnapshot(100);
        for (auto const& wheel : vehicle.wheels) {
            EXPECT_GT(wheel.rollAngle, -2 * glm::pi<float>());
            EXPECT_LT(wheel.rollAngle, 2 * glm::pi<float>());
        }
    }
    EXPECT_GT(vehicle.wheels[0].rollAngle, 0);
    vehicle.netVelocity = glm::vec3(0, 0, 7);
    vehicle.wheels[0].rollAngle = 0;
    vehicle.updateSnapshot(100);
    EXPECT_NEAR(vehicle.wheels[0].rollAngle, -0.7f, 1e-5f);
    // Rolling forward the angle falls, wrapping above -2π.
    float lowest = 0;
    for (int frame = 0; frame < 30; frame++) {
        vehicle.updateSnapshot(100);
        lowest = std::min(lowest, vehicle.wheels[0].rollAngle);
        EXPECT_GT(vehicle.wheels[0].rollAngle, -2 * glm::pi<float>());
        EXPECT_LE(vehicle.wheels[0].rollAngle, 0.0f);
    }
    EXPECT_LT(lowest, -2 * glm::pi<float>() + 0.7f);
}

// A wheel hangs its suspension length below its connection point along the body's down axis and
// turns by R, then its steer about the body's up axis, then its roll about the axle (forward × up).
// Here R is a quarter turn about +y, so body (x, y, z) lies along world (z, y, -x).
TEST(VehicleClient, DrawnWheelsHangOnTheirSuspensionSteerAndRoll) {
    Vehicle vehicle;
    vehicle.drawnPosition = {10, 2, 0};
    vehicle.drawnRotation = glm::angleAxis(glm::half_pi<float>(), glm::vec3(0, 1, 0));
    vehicle.hasDrawnTransform = true;
    vehicle.wheels.resize(1);
    VehicleWheel& wheel = vehicle.wheels[0];
    wheel.connectionPoint = {1, 0, 2};
    wheel.suspensionNow = 0.5f;
    wheel.steerNow = 0.3f;
    wheel.rollAngle = 0.4f;
    glm::mat4 const placed = vehicle.getDrawnWheelTransform(0);
    // Centre (1, -0.5, 2) in the body, (2, -0.5, -1) turned, then moved by P.
    glm::vec3 const centre(placed[3]);
    EXPECT_NEAR(glm::distance(centre, glm::vec3(12, 1.5f, -1)), 0, 1e-5f);
    // The wheel's x lies along the axle, which the roll keeps: the steer turns it to
    // (cos s, 0, -sin s) and R to (-sin s, 0, -cos s).
    float const cs = std::cos(0.3f), ss = std::sin(0.3f), cr = std::cos(0.4f), sr = std::sin(0.4f);
    glm::vec3 const axle(placed * glm::vec4(1, 0, 0, 0));
    EXPECT_NEAR(glm::distance(axle, glm::vec3(-ss, 0, -cs)), 0, 1e-5f);
    // Up rolls about -x to (0, cos r, -sin r), steers to (-sin r sin s, cos r, -sin r cos s), and R
    // turns that to (-sin r cos s, cos r, sin r sin s).
    glm::vec3 const up(placed * glm::vec4(0, 1, 0, 0));
    EXPECT_NEAR(glm::distance(up, glm::vec3(-sr * cs, cr, sr * ss)), 0, 1e-5f);
}

// Releasing puts a seated player back into the world above the seat (the driver by the exit
// height) and forgets it; a seat out of range changes nothing.
class VehicleSeats : public simulation::test::DynamicFixture {};

TEST_F(VehicleSeats, ReleasedPlayersReturnToTheWorldAboveTheSeat) {
    Vehicle vehicle;
    vehicle.exitHeight = 1.5f;
    vehicle.seats.resize(1);
    auto driver = clientDynamics->create(world, clientType, btVector3(0, 2, 0), btQuaternion(0, 0, 0, 1));
    auto passenger = clientDynamics->create(world, clientType, btVector3(4, 2, 0), btQuaternion(0, 0, 0, 1));
    for (auto const& seated : {driver, passenger})
        seated->removeFromWorld();
    vehicle.drawnDriver = driver;
    vehicle.seats[0].drawnOccupant = passenger;
    vehicle.releaseSeated(5, 5);
    vehicle.releaseSeated(-2, 5);
    EXPECT_FALSE(driver->isInWorld());
    EXPECT_FALSE(passenger->isInWorld());

    vehicle.releaseSeated(-1, 5);
    vehicle.releaseSeated(0, 5);
    EXPECT_TRUE(driver->isInWorld());
    EXPECT_TRUE(passenger->isInWorld());
    EXPECT_NEAR(driver->getPosition().y(), 3.5f, 1e-5f);
    EXPECT_NEAR(passenger->getPosition().y(), 2.2f, 1e-5f);
    EXPECT_TRUE(vehicle.drawnDriver.expired());
    EXPECT_TRUE(vehicle.seats[0].drawnOccupant.expired());
}

} // namespace
} // namespace qvl::vehicles
