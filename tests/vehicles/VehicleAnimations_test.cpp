// A model vehicle's animations on the push broom of the shared data ("fire" and "ready"): the
// server's loop list and one-shots as its update records carry them, and a client copy's model
// instance kept in step with those records.
#include <filesystem>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "../graphics/GraphicsTestSupport.h"
#include "../graphics/ModelTestSupport.h"
#include "graphics/Model.h"
#include "graphics/ModelInstance.h"
#include "simulation/DynamicType.h"
#include "simulation/ObjHolder.h"
#include "simulation/PhysicsWorld.h"
#include "simulation/SimClock.h"
#include "support/TestSupport.h"
#include "vehicles/Vehicle.h"

namespace qvl::vehicles {
namespace {

constexpr size_t oneShotByte = 26; // after the fixed part of a record without wheels

class VehicleAnimations : public ::testing::Test {
protected:
    void SetUp() override {
        if (qvl::test::testdataDir().empty())
            GTEST_SKIP() << "no shared test data";
        qvl::test::copyDtsFolder("Gamemode_Rising_Lava/res/shapes", game / "Assets/broom");
        qvl::test::writeFile(game / "Assets/broom/broom.txt", "file\tpushbroom.dts\n");
        type = std::make_shared<simulation::DynamicType>();
        type->serverSideLoad("Assets/broom/broom.txt", 0, glm::vec3(1.0f));
        ASSERT_TRUE(type->model);
        fire = type->model->getAnimationID("fire");
        ready = type->model->getAnimationID("ready");
        ASSERT_GE(fire, 0);
        ASSERT_GE(ready, 0);
        server = vehicles.create();
        server->modelTypeId = 0;
        ASSERT_TRUE(server->buildServer(world, nullptr, btVector3(0, 5, 0)));
    }
    void TearDown() override {
        server.reset();
        vehicles.clear();
    }
    std::vector<unsigned char> record() {
        std::vector<unsigned char> bytes(server->getUpdatePacketBytes());
        server->addToUpdatePacket(bytes.data());
        return bytes;
    }
    // A client copy finished with the broom as its model, after the creation record's loops.
    std::unique_ptr<Vehicle> clientCopy(std::vector<uint8_t> const& loops) {
        auto copy = std::make_unique<Vehicle>();
        copy->modelTypeId = 0;
        copy->loopList = loops;
        copy->finishClient(world, nullptr, nullptr, nullptr, {type});
        return copy;
    }

    qvl::test::GameFolder game;
    std::shared_ptr<simulation::DynamicType> type;
    int fire = -1, ready = -1;
    double now = 1000;
    simulation::ScopedSimulationClock clock{[this] { return now; }};
    std::shared_ptr<simulation::PhysicsWorld> world = std::make_shared<simulation::PhysicsWorld>();
    simulation::ObjHolder<Vehicle> vehicles{simulation::SimObjectType::vehicle, nullptr};
    std::shared_ptr<Vehicle> server;
};

// A one-shot goes into four records, then 255 with the same counter; two starts before a record
// reach a client as the later one, the counter raised by two.
TEST_F(VehicleAnimations, OneShotsRideFourRecords) {
    server->playOneShot(fire);
    for (int copy = 0; copy < 4; copy++) {
        auto bytes = record();
        EXPECT_EQ(bytes[oneShotByte], fire) << copy;
        EXPECT_EQ(bytes[oneShotByte + 1], 1) << copy;
    }
    auto fifth = record();
    EXPECT_EQ(fifth[oneShotByte], 255);
    EXPECT_EQ(fifth[oneShotByte + 1], 1);

    auto copy = clientCopy({});
    copy->readUpdate(fifth.data(), 100); // a repeat of nothing new plays nothing
    EXPECT_FALSE(copy->bodyModel->isPlaying(fire));
    server->playOneShot(ready);
    server->playOneShot(fire);
    auto both = record();
    copy->readUpdate(both.data(), 100);
    EXPECT_EQ(copy->oneShotId, fire);
    EXPECT_EQ(copy->oneShotCounter, 3);
    EXPECT_TRUE(copy->bodyModel->isPlaying(fire));
    EXPECT_FALSE(copy->bodyModel->isPlaying(ready));
    server->playOneShot(255);
    server->playOneShot(-1);
    EXPECT_EQ(server->oneShotCounter, 3);
}

TEST_F(VehicleAnimations, LoopListKeepsThirtyTwoDistinctIds) {
    server->startLoop(ready);
    server->loopResendCount = 0;
    server->needsUpdate = false;
    server->startLoop(ready);
    EXPECT_EQ(server->loopList.size(), 1u);
    EXPECT_EQ(server->loopResendCount, 0);
    EXPECT_FALSE(server->needsUpdate);
    server->stopLoop(-1);
    for (int id = 0; id <= 32; id++)
        server->startLoop(id);
    ASSERT_EQ(server->loopList.size(), 32u);
    EXPECT_EQ(server->loopList.back(), 31);
    server->stopLoop(0);
    server->startLoop(40);
    EXPECT_EQ(server->loopList.back(), 40);
    server->startLoop(255);
    server->startLoop(-2);
    EXPECT_EQ(server->loopList.size(), 32u);
    // Stopping one that does not loop changes and sends nothing.
    server->loopResendCount = 0;
    server->needsUpdate = false;
    server->stopLoop(200);
    EXPECT_EQ(server->loopResendCount, 0);
    EXPECT_FALSE(server->needsUpdate);
    server->stopLoop(-1);
    EXPECT_TRUE(server->loopList.empty());
    EXPECT_EQ(server->loopResendCount, 4);
}

// A body that fell onto the ground and went to sleep there still sends four records after a
// change, then one every 1500 ms.
TEST_F(VehicleAnimations, ARestingVehicleSendsItsChangeFourTimes) {
    // The broom on four wheels, so that it rests as a parked car does.
    server.reset();
    vehicles.clear();
    server = vehicles.create();
    server->modelTypeId = 0;
    for (float x : {-1.0f, 1.0f})
        for (float z : {-1.0f, 1.0f}) {
            VehicleWheel wheel;
            wheel.radius = 0.5f;
            wheel.connectionPoint = {x, -0.3f, z};
            server->wheels.push_back(std::move(wheel));
        }
    ASSERT_TRUE(server->buildServer(world, nullptr, btVector3(0, 3, 0)));
    bool asleep = false;
    for (int tick = 0; tick < 10 * 60 && !asleep; tick++) {
        world->step(1000.0f / 60.0f);
        server->updateWheelStates();
        now += 1000.0 / 60.0;
        if (server->requiresNetUpdate())
            record();
        asleep = server->getBody()->getActivationState() == ISLAND_SLEEPING;
    }
    ASSERT_TRUE(asleep) << "the broom never came to rest";
    record();
    now += 25;
    EXPECT_FALSE(server->requiresNetUpdate());
    server->startLoop(ready);
    int sent = 0;
    for (int tick = 0; tick < 20; tick++) {
        now += 25;
        if (server->requiresNetUpdate()) {
            auto bytes = record();
            size_t loops = oneShotByte + 3 * server->wheels.size() + 2; // past the wheels
            EXPECT_EQ(bytes[loops], 1);
            EXPECT_EQ(bytes[loops + 1], ready);
            sent++;
        }
    }
    EXPECT_EQ(sent, 4);
    // The last of the four went out 16 ticks before the loop ended.
    now += 1500 - 25 * 16;
    EXPECT_FALSE(server->requiresNetUpdate());
    now += 1;
    EXPECT_TRUE(server->requiresNetUpdate());
}

// A copy that finishes while two animations loop plays both; an update whose list dropped one
// stops that one and keeps the other.
TEST_F(VehicleAnimations, AClientCopyFollowsTheLoopList) {
    server->startLoop(fire);
    server->startLoop(ready);
    auto copy = clientCopy(server->loopList);
    ASSERT_TRUE(copy->bodyModel);
    EXPECT_TRUE(copy->bodyModel->isPlaying(fire));
    EXPECT_TRUE(copy->bodyModel->isPlaying(ready));
    server->stopLoop(fire);
    auto bytes = record();
    copy->readUpdate(bytes.data(), 100);
    EXPECT_FALSE(copy->bodyModel->isPlaying(fire));
    EXPECT_TRUE(copy->bodyModel->isPlaying(ready));
    EXPECT_EQ(copy->loopList, std::vector<uint8_t>{static_cast<uint8_t>(ready)});
}

} // namespace
} // namespace qvl::vehicles
