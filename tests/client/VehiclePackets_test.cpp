// The client's vehicle packets on a joined headless copy: bricks gathered until the vehicle is
// finished (34), bricks knocked off as debris (38), who sits where (35), and a removed vehicle
// letting its riders out.
#include <cmath>
#include <limits>

#include <BulletDynamics/Dynamics/btRigidBody.h>

#include "ClientPacketFixture.h"
#include "client/packets/DeleteSimObjectsPacket.h"
#include "core/ProtocolIds.h"
#include "simulation/BulletGlm.h"
#include "simulation/Dynamic.h"
#include "support/Messages.h"
#include "vehicles/Vehicle.h"

namespace qvl::client::test {
namespace {

using vehicles::Vehicle;

constexpr uint32_t vehicleId = 7;

// `count` one-stud bricks in a row along x, ids as a server's vehicle keeps them.
std::vector<bricks::Brick> row(int count) {
    std::vector<bricks::Brick> made(static_cast<size_t>(count));
    for (int index = 0; index < count; index++)
        made[static_cast<size_t>(index)].x = index;
    return made;
}

class VehiclePackets : public ClientPacketFixture {
protected:
    // A vehicle of the client's registry announcing `count` bricks, and the server's packets 34
    // for them.
    std::shared_ptr<Vehicle> announce(int count) {
        auto vehicle = sim.vehicles->createWithID(vehicleId);
        vehicle->brickCount = static_cast<uint32_t>(count);
        vehicle->hasDrawnTransform = true;
        return vehicle;
    }
    static std::vector<std::string> brickPackets(int count) {
        simulation::ObjHolder<Vehicle> server(simulation::SimObjectType::vehicle, nullptr);
        server.clientSetNextId(vehicleId);
        auto source = server.create();
        source->bricks = row(count);
        return source->makeBrickPackets();
    }
    static std::string broken(uint16_t countBefore, std::vector<uint16_t> const& indices, glm::vec3 centre,
                              float strength) {
        std::string bytes = qvl::test::message(ServerPacketId::vehicleBricksBroken) + u32(vehicleId) +
                            u16(countBefore) + u16(static_cast<uint16_t>(indices.size())) +
                            floats({centre.x, centre.y, centre.z, strength});
        for (uint16_t index : indices)
            bytes += u16(index);
        return bytes;
    }
    static std::string driverPacket(int32_t driver, std::vector<int32_t> const& passengers) {
        std::string bytes = qvl::test::message(ServerPacketId::vehicleDriver) + u32(vehicleId) +
                            u32(static_cast<uint32_t>(driver)) + std::string(1, char(passengers.size()));
        for (int32_t id : passengers)
            bytes += u32(static_cast<uint32_t>(id));
        return bytes;
    }
    qvl::test::LogCapture log;
};

TEST_F(VehiclePackets, BricksGatherUntilTheVehicleIsFinished) {
    auto packets = brickPackets(120);
    ASSERT_EQ(packets.size(), 3u);
    // Before the creation record: held.
    EXPECT_FALSE(apply(packets[0]));
    auto vehicle = announce(120);
    EXPECT_TRUE(apply(packets[0]));
    EXPECT_TRUE(apply(packets[1]));
    EXPECT_EQ(vehicle->bricks.size(), 118u);
    EXPECT_EQ(vehicle->getBody(), nullptr);
    EXPECT_TRUE(apply(packets[2]));
    EXPECT_EQ(vehicle->bricks.size(), 120u);
    ASSERT_NE(vehicle->getBody(), nullptr);
    EXPECT_TRUE(vehicle->getBody()->isKinematicObject());
    // A replayed batch changes nothing.
    EXPECT_TRUE(apply(packets[1]));
    EXPECT_EQ(vehicle->bricks.size(), 120u);
}

TEST_F(VehiclePackets, ABatchCarryingMoreThanNeededFillsUpToTheCount) {
    auto vehicle = announce(40);
    auto packets = brickPackets(59);
    EXPECT_TRUE(apply(packets[0]));
    EXPECT_EQ(vehicle->bricks.size(), 40u);
    EXPECT_NE(vehicle->getBody(), nullptr);
}

// A model vehicle has no bricks to wait for: its creation record alone finishes it, with the
// kinematic body on its box, its model and its wheels' models.
TEST_F(VehiclePackets, AModelVehicleIsFinishedByItsCreationRecord) {
    simulation::ObjHolder<Vehicle> server(simulation::SimObjectType::vehicle, nullptr);
    server.clientSetNextId(vehicleId);
    auto source = server.create();
    source->modelTypeId = static_cast<int32_t>(clientType->typeID);
    source->wheelModelTypeId = source->modelTypeId;
    source->boxHalfExtents = {1, 0.5f, 2};
    source->wheels.resize(2);
    std::string record(source->getCreationPacketBytes(), '\0');
    source->addToCreationPacket(reinterpret_cast<unsigned char*>(record.data()));
    EXPECT_TRUE(apply(
        std::string{char(wireId(ServerPacketId::addSimObjects)), char(simulation::SimObjectType::vehicle), char(1)} +
        record));
    auto vehicle = sim.vehicles->find(vehicleId);
    ASSERT_NE(vehicle, nullptr);
    ASSERT_NE(vehicle->getBody(), nullptr);
    EXPECT_TRUE(vehicle->getBody()->isKinematicObject());
    EXPECT_NE(vehicle->bodyModel, nullptr);
    EXPECT_GT(vehicle->modelHalfExtents.x, 0);
    for (auto const& wheel : vehicle->wheels)
        EXPECT_NE(wheel.wheelInstance, nullptr);
}

TEST_F(VehiclePackets, ShortOrMisplacedBrickPacketsAreDropped) {
    auto vehicle = announce(10);
    struct Case {
        std::string bytes;
        char const* logged;
    } const cases[] = {
        {qvl::test::message(ServerPacketId::vehicleBricks) + u32(vehicleId) + u16(0) + std::string(1, char(1)),
         nullptr}, // 8 bytes
        {brickPackets(3)[0].substr(0, 9 + 23 * 2), "VehicleBricks packet shorter than its brick count"},
        {qvl::test::message(ServerPacketId::vehicleBricks) + u32(vehicleId) + u16(5) + u16(1) + std::string(23, '\0'),
         nullptr},
        {qvl::test::message(ServerPacketId::vehicleBricks) + u32(vehicleId) + u16(0) + u16(0), nullptr},
    };
    for (auto const& one : cases) {
        log.clear();
        EXPECT_TRUE(apply(one.bytes));
        EXPECT_TRUE(vehicle->bricks.empty());
        if (one.logged) {
            EXPECT_TRUE(log.contains(one.logged)) << one.logged;
        }
    }
}

TEST_F(VehiclePackets, KnockedOffBricksFlyFromTheCentre) {
    data.audio->addSoundType(4, "BrickBreak", "Assets/sound/menunote.wav", false, 10);
    data.audio->finishLoadingSounds();
    ASSERT_TRUE(data.audio->soundTypes[4].buffer());
    auto vehicle = announce(12);
    auto packets = brickPackets(12);
    // Held while the bricks are still coming.
    std::vector<uint16_t> ten = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    EXPECT_FALSE(apply(broken(12, ten, glm::vec3(0.5f, 0.2f, 0.5f), 100)));
    ASSERT_TRUE(apply(packets[0]));
    vehicle->netVelocity = glm::vec3(0, 0, 3);

    // A different count before: dropped.
    EXPECT_TRUE(apply(broken(11, ten, glm::vec3(0.0f), 100)));
    EXPECT_EQ(vehicle->bricks.size(), 12u);
    EXPECT_EQ(sim.brickDebris->pieces.size(), 0u);

    // Brick 0's centre (0.5, 0.2, 0.5) is the impulse's: straight up, at full strength, plus the
    // vehicle's own velocity. An index past the count is skipped.
    EXPECT_TRUE(apply(broken(12, {40, 0}, glm::vec3(0.5f, 0.2f, 0.5f), 100)));
    EXPECT_EQ(vehicle->bricks.size(), 11u);
    EXPECT_EQ(sim.brickDebris->pieces.size(), 1u);
    EXPECT_NEAR(sim.brickDebris->pieces.back().body->getLinearVelocity().y(), 100, 1e-3f);
    EXPECT_NEAR(sim.brickDebris->pieces.back().body->getLinearVelocity().z(), 3, 1e-5f);

    // Strength 0: only the vehicle's velocity. Ten pieces, six of them heard breaking.
    int const heardBefore = playingSounds(*data.audio);
    EXPECT_TRUE(apply(broken(11, ten, glm::vec3(5, 0, 0), 0)));
    EXPECT_EQ(vehicle->bricks.size(), 1u);
    EXPECT_EQ(sim.brickDebris->pieces.size(), 11u);
    EXPECT_EQ(playingSounds(*data.audio) - heardBefore, 6);
    EXPECT_EQ(sim.brickDebris->pieces.back().body->getLinearVelocity(), btVector3(0, 0, 3));
}

TEST_F(VehiclePackets, BrokenBrickPacketsFromOutsideAreBounded) {
    auto vehicle = announce(3);
    apply(brickPackets(3)[0]);
    float const nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_TRUE(apply(broken(3, {0}, glm::vec3(0.0f), 1).substr(0, 24)));
    EXPECT_TRUE(apply(broken(3, {0, 1, 2}, glm::vec3(0.0f), 1).substr(0, 29)));
    EXPECT_TRUE(log.contains("VehicleBricksBroken packet shorter than its brick count"));
    // A centre or strength that is not a number: dropped with one line naming the vehicle.
    for (glm::vec3 centre : {glm::vec3(0.0f), glm::vec3(0, nan, 0)}) {
        log.clear();
        EXPECT_TRUE(apply(broken(3, {0}, centre, centre.y == 0 ? nan : 1)));
        EXPECT_EQ(log.errors(), std::vector<std::string>{"VehicleBricksBroken packet for vehicle 7 with a centre or "
                                                         "strength that is not a number"});
    }
    EXPECT_EQ(vehicle->bricks.size(), 3u);
    EXPECT_EQ(sim.brickDebris->pieces.size(), 0u);
}

TEST_F(VehiclePackets, DriverPacketsSetWhoSits) {
    EXPECT_FALSE(apply(driverPacket(3, {})));
    auto vehicle = announce(0);
    vehicle->seats.resize(2);
    EXPECT_TRUE(apply(driverPacket(3, {}).substr(0, 9)));
    EXPECT_EQ(vehicle->driverId, -1);
    EXPECT_TRUE(apply(driverPacket(3, {4, -1})));
    EXPECT_EQ(vehicle->driverId, 3);
    EXPECT_EQ(vehicle->seats[0].occupantId, 4);
    EXPECT_EQ(vehicle->seats[1].occupantId, -1);
    // One seat too many: the driver changes, the passengers stay.
    EXPECT_TRUE(apply(driverPacket(-1, {9, 9, 9})));
    EXPECT_EQ(vehicle->driverId, -1);
    EXPECT_EQ(vehicle->seats[0].occupantId, 4);
}

// The driver is put back `exitHeight` above where it sat, a passenger 0.2 above, each with its
// interpolator holding only that place (no pose from before it sat is played again).
TEST_F(VehiclePackets, ARemovedVehicleLetsItsRidersOutFirst) {
    auto vehicle = announce(0);
    vehicle->exitHeight = 1.5f;
    vehicle->seats.resize(1);
    auto passenger =
        sim.dynamics->createWithID(existingId + 1, world, clientType, btVector3(2, 4, 0), btQuaternion(0, 0, 0, 1));
    vehicle->drawnDriver = dynamic;
    vehicle->seats[0].drawnOccupant = passenger;
    for (auto const& rider : {dynamic, passenger}) {
        rider->removeFromWorld();
        rider->interpolator.addSnapshot(glm::vec3(0, 9, 0), glm::quat(1, 0, 0, 0), 0, 25);
        ASSERT_FALSE(rider->interpolator.getSnapshots().empty());
    }
    std::string removal = qvl::test::message(ServerPacketId::deleteSimObjects) + char(7) + char(1) + u32(vehicleId);
    EXPECT_TRUE(apply(removal));
    EXPECT_EQ(sim.vehicles->find(vehicleId), nullptr);
    EXPECT_TRUE(dynamic->isInWorld());
    EXPECT_NEAR(dynamic->getPosition().y(), 6.5f, 1e-4f);
    EXPECT_TRUE(passenger->isInWorld());
    EXPECT_NEAR(passenger->getPosition().y(), 4.2f, 1e-4f);
    for (auto const& rider : {dynamic, passenger}) {
        auto const& snapshots = rider->interpolator.getSnapshots();
        ASSERT_EQ(snapshots.size(), 1u);
        EXPECT_NEAR(glm::distance(snapshots[0].position, simulation::toGlm(rider->getPosition())), 0, 1e-5f);
    }
}

} // namespace
} // namespace qvl::client::test
