// A dynamic's small physics operations (facing its flight, rescaling on the ground), the client's
// drawing of it (head turning, swimming tilt), the water's wind push, and the update records of
// a body that the client predicts itself.
#include <cmath>
#include <string>

#include <glm/gtc/constants.hpp>
#include <gtest/gtest.h>

#include "DynamicTestSupport.h"
#include "core/ByteReader.h"
#include "graphics/Model.h"
#include "graphics/ModelInstance.h"
#include "simulation/BulletGlm.h"
#include "simulation/DynamicCreationRecord.h"
#include "simulation/PhysicsBody.h"
#include "simulation/WaterSurface.h"

namespace qvl::simulation {
namespace {

using DynamicMotion = test::DynamicFixture;

void expectNear(glm::vec3 const& actual, glm::vec3 const& expected, float tolerance, std::string const& what) {
    for (int i = 0; i < 3; i++)
        EXPECT_NEAR(actual[i], expected[i], tolerance) << what << " component " << i;
}

glm::vec3 rotated(btQuaternion const& rotation, glm::vec3 const& v) { return toGlm(rotation) * v; }

TEST_F(DynamicMotion, FaceVelocityTurnsTheForwardAxisIntoTheFlight) {
    auto dynamic = makeServerDynamic(btVector3(0, 50, 0));
    glm::vec3 const forward(0, 1, 0); // the cube's shape axis
    ASSERT_EQ(glm::vec3(serverType->model->shapeAxis), forward);

    // Below 8 units per second nothing turns.
    dynamic->setVelocity(btVector3(0, 0, 7.9f));
    dynamic->setAngularVelocity(btVector3(1, 2, 3));
    dynamic->faceVelocity();
    expectNear(rotated(dynamic->getRotation(), forward), forward, 1e-6f, "slow");
    EXPECT_EQ(dynamic->getAngularVelocity(), btVector3(1, 2, 3));

    dynamic->setVelocity(btVector3(0, 0, 8));
    dynamic->faceVelocity();
    expectNear(rotated(dynamic->getRotation(), forward), {0, 0, 1}, 1e-5f, "along +z");
    EXPECT_EQ(dynamic->getAngularVelocity(), btVector3(0, 0, 0));
    EXPECT_EQ(dynamic->getPosition(), btVector3(0, 50, 0));

    // Straight against the forward axis: a half turn.
    dynamic->setVelocity(btVector3(0, -20, 0));
    dynamic->faceVelocity();
    expectNear(rotated(dynamic->getRotation(), forward), {0, -1, 0}, 1e-5f, "against");
    EXPECT_NEAR(dynamic->getRotation().length(), 1.0f, 1e-5f);
}

TEST_F(DynamicMotion, KeepBottomRaisesTheCentreByHalfTheGrowth) {
    auto kept = makeServerDynamic(btVector3(0, 0.5f, 0));
    auto centred = makeServerDynamic(btVector3(5, 0.5f, 0));
    btVector3 min, max, keptMinBefore;
    kept->getBody()->getAabb(keptMinBefore, max);

    kept->setScale({1, 2, 1}, true);
    centred->setScale({1, 2, 1}, false);
    kept->getBody()->getAabb(min, max);
    EXPECT_NEAR(min.y(), keptMinBefore.y(), 1e-4f) << "the bottom stays where it was";
    EXPECT_NEAR(kept->getPosition().y(), 1.0f, 1e-3f) << "raised by half its old height";
    EXPECT_EQ(centred->getPosition().y(), 0.5f);

    // Out of the world there is no bottom to keep.
    kept->removeFromWorld();
    kept->setScale({1, 1, 1}, true);
    EXPECT_NEAR(kept->getPosition().y(), 1.0f, 1e-3f);
}

// The client's copy of a dynamic whose model has a head node (the cube's "Cube" node stands in).
class HeadTurning : public DynamicMotion {
protected:
    void SetUp() override {
        clientType->model->headNodeId = 1;
        std::string record(serverDynamic->getCreationPacketBytes(), '\0');
        serverDynamic->addToCreationPacket(reinterpret_cast<unsigned char*>(record.data()));
        ByteReader reader(record);
        copy = readDynamicCreation(reader, clientTypes, *clientDynamics, world);
        ASSERT_TRUE(copy);
    }

    // The head's yaw and pitch (degrees) after one turn towards the aim, which is given in the
    // body's own frame (forward -z), for a body drawn at `rotation`.
    glm::vec2 headAfterLooking(glm::vec3 const& look, glm::quat const& rotation = glm::quat(1, 0, 0, 0)) {
        copy->smoothedAimValid = false;
        copy->setDrawnTransform(glm::vec3(0.0f), rotation);
        copy->aimValid = true;
        copy->aimDirection = rotation * look;
        copy->turnHead(16.0f);
        glm::quat head = copy->modelInstance->nodeRotations[1];
        // head = yaw about +y, then pitch about +x: recover both from where it sends -z and +x.
        glm::vec3 side = head * glm::vec3(1, 0, 0);
        float yaw = std::atan2(-side.z, side.x);
        glm::vec3 up = glm::inverse(glm::angleAxis(yaw, glm::vec3(0, 1, 0))) * head * glm::vec3(0, 0, -1);
        float pitch = std::atan2(up.y, -up.z);
        return glm::degrees(glm::vec2(yaw, pitch));
    }

    static glm::vec3 lookAt(float yawDegrees, float pitchDegrees = 0) {
        float yaw = glm::radians(yawDegrees), pitch = glm::radians(pitchDegrees);
        return {-std::sin(yaw) * std::cos(pitch), std::sin(pitch), -std::cos(yaw) * std::cos(pitch)};
    }

    std::shared_ptr<Dynamic> serverDynamic = makeServerDynamic();
    std::shared_ptr<Dynamic> copy;
};

TEST_F(HeadTurning, YawAndPitchStayWithinTheirLimits) {
    struct Case {
        char const* what;
        glm::vec3 look;
        glm::quat body;
        glm::vec2 head; // yaw, pitch in degrees
    };
    glm::quat const upright(1, 0, 0, 0);
    glm::quat const faceDown = glm::angleAxis(glm::radians(-90.0f), glm::vec3(1, 0, 0));
    Case const cases[] = {
        {"ahead", lookAt(0), upright, {0, 0}},
        {"30 to the side", lookAt(30), upright, {30, 0}},
        {"80 to the side stops at 70", lookAt(80), upright, {70, 0}},
        // Past 100 degrees the head turns back: 120 gives (120 - 100) / 80 = 25% less of 70.
        {"120 to the side", lookAt(120), upright, {52.5f, 0}},
        {"120 to the other side", lookAt(-120), upright, {-52.5f, 0}},
        {"straight up: no yaw, pitch stops at 50", glm::vec3(0, 1, 0), upright, {0, 50}},
        {"down stops at -35", lookAt(0, -60), upright, {0, -35}},
        // Lying face down the yaw stops at 25 and the head rises up to 65.
        {"face down, 60 to the side", lookAt(60), faceDown, {25, 0}},
        {"face down, looking up", lookAt(0, 80), faceDown, {0, 65}},
    };
    for (Case const& c : cases) {
        glm::vec2 head = headAfterLooking(c.look, c.body);
        EXPECT_NEAR(head.x, c.head.x, 0.05f) << c.what;
        EXPECT_NEAR(head.y, c.head.y, 0.05f) << c.what;
    }
}

TEST_F(HeadTurning, WithoutAValidAimTheHeadStays) {
    copy->aimValid = false;
    copy->aimDirection = lookAt(30);
    copy->turnHead(16.0f);
    EXPECT_FALSE(copy->modelInstance->nodeRotationSet[1]);
}

// A swimmer (walking, at least half under water) drawn moving faster than 1.5 units a second
// lies along its motion; slower, the tilt eases back to upright.
TEST_F(DynamicMotion, SwimmerLiesAlongItsMotionAndStandsUpWhenSlow) {
    auto swimmer = makeServerDynamic(btVector3(0, 0, 0));
    swimmer->controlledHere = true; // drawn at its body, with its body's velocity
    swimmer->walking = true;
    // Facing +x (forward -z turned a quarter about y).
    btTransform facing(toBullet(glm::angleAxis(glm::radians(-90.0f), glm::vec3(0, 1, 0))), btVector3(0, 0, 0));
    swimmer->getBody()->setWorldTransform(facing);
    WaterSurface const water(10.0f, 0.0f, 0.0f, 0.0f);
    ASSERT_GE(swimmer->getSubmergedFraction(water), 0.5f);

    swimmer->setVelocity(btVector3(3, 0, 0));
    for (int frame = 0; frame < 120; frame++)
        swimmer->updateSnapshot(16.0f, false, water);
    expectNear(swimmer->tilt * glm::vec3(0, 1, 0), {1, 0, 0}, 0.01f, "head first along +x");

    // Rising straight up, the swimmer stands.
    swimmer->setVelocity(btVector3(0, 3, 0));
    for (int frame = 0; frame < 120; frame++)
        swimmer->updateSnapshot(16.0f, false, water);
    expectNear(swimmer->tilt * glm::vec3(0, 1, 0), {0, 1, 0}, 0.01f, "rising");

    // Slow: the tilt eases back at rate 6 per second (one 100 ms frame closes 1 - e^-0.6 of it).
    swimmer->setVelocity(btVector3(3, 0, 0));
    for (int frame = 0; frame < 120; frame++)
        swimmer->updateSnapshot(16.0f, false, water);
    float before = glm::angle(swimmer->tilt);
    swimmer->setVelocity(btVector3(1.5f, 0, 0));
    swimmer->updateSnapshot(100.0f, false, water);
    EXPECT_NEAR(glm::angle(swimmer->tilt), before * std::exp(-0.6f), 0.01f);

    // Out of the water nothing tilts.
    swimmer->tilt = glm::quat(1, 0, 0, 0);
    swimmer->setVelocity(btVector3(3, 0, 0));
    swimmer->updateSnapshot(100.0f, false, WaterSurface());
    EXPECT_EQ(swimmer->tilt, glm::quat(1, 0, 0, 0));
}

// Under water the wind pushes a body along its direction, 5 units of force per unit of mass at
// full strength, in proportion to how far it is under.
TEST_F(DynamicMotion, WindPushesASubmergedBodyAlongItsDirection) {
    struct Case {
        float strength;
        float direction;
        glm::vec3 push;
    };
    for (Case c : {Case{0, 0, {0, 0, 0}}, Case{1, 0, {5, 0, 0}}, Case{0.5f, glm::half_pi<float>(), {0, 0, 2.5f}}}) {
        auto body = makeServerDynamic(btVector3(0, -50, 0));
        body->getBody()->clearForces();
        WaterSurface const water(0.0f, c.strength, c.direction, 0.0f);
        ASSERT_EQ(body->getSubmergedFraction(water), 1.0f);
        body->applyWaterForces(water, 16.0f);
        btVector3 force = body->getBody()->getTotalForce();
        float lift = 70.0f * body->buoyancy; // against gravity, mass 1
        expectNear(toGlm(force), c.push + glm::vec3(0, lift, 0), 1e-3f, "strength " + std::to_string(c.strength));
    }
}

// A body this client predicts itself keeps its own motion: the server's position, velocities,
// walking and aim reach it only when a script moved or pushed it (a push gives velocities
// alone); gravity and the other settings always apply.
TEST_F(DynamicMotion, PredictedBodyTakesOnlyScriptedMotion) {
    auto server = makeServerDynamic(btVector3(0, 10, 0));
    std::string created(server->getCreationPacketBytes(), '\0');
    server->addToCreationPacket(reinterpret_cast<unsigned char*>(created.data()));
    ByteReader createdReader(created);
    auto copy = readDynamicCreation(createdReader, clientTypes, *clientDynamics, world);
    ASSERT_TRUE(copy);
    btVector3 const predicted(0, 10, 0);

    float speed = 2;
    auto sendAndApply = [&](void (*change)(Dynamic&)) {
        now += 100;
        server->setPosition(server->getPosition() + btVector3(1, 0, 0));
        server->setVelocity(btVector3(++speed, 0, 0)); // a new velocity each time, so it is sent
        change(*server);
        std::string record = nextUpdate(*server);
        copy->getBody()->setWorldTransform(btTransform(btQuaternion(0, 0, 0, 1), predicted));
        copy->setVelocity(btVector3(0, 0, 0));
        ByteReader reader(record);
        EXPECT_TRUE(copy->readUpdateRecord(reader, 4, true));
        EXPECT_TRUE(reader.atEnd());
    };

    sendAndApply([](Dynamic& d) {
        d.getBody()->setGravity(btVector3(0, -10, 0));
        d.gravityChanged = true;
        d.aimValid = true;
        d.aimDirection = {1, 0, 0};
    });
    EXPECT_EQ(copy->getPosition(), predicted);
    EXPECT_EQ(copy->getVelocity(), btVector3(0, 0, 0));
    EXPECT_EQ(toGlm(copy->getBody()->getGravity()), glm::vec3(0, -10, 0));
    EXPECT_FALSE(copy->aimValid);

    sendAndApply([](Dynamic& d) { d.movedByScript = true; });
    EXPECT_NEAR(copy->getPosition().x(), 2.0f, 0.02f);
    EXPECT_NEAR(copy->getVelocity().x(), 4.0f, 0.01f);

    sendAndApply([](Dynamic& d) { d.pushedByScript = true; });
    EXPECT_EQ(copy->getPosition(), predicted);
    EXPECT_NEAR(copy->getVelocity().x(), 5.0f, 0.01f);

    // The same plain record for a body the client does not predict moves it.
    now += 100;
    server->setPosition(server->getPosition() + btVector3(1, 0, 0));
    std::string record = nextUpdate(*server);
    ByteReader reader(record);
    ASSERT_TRUE(copy->readUpdateRecord(reader, 4, false));
    EXPECT_NEAR(copy->getPosition().x(), 4.0f, 0.02f);
}

} // namespace
} // namespace qvl::simulation
