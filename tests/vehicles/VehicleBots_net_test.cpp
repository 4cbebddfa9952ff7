// A car built from bricks on a server loop in process, as joined bots receive it: its creation
// record, its bricks, its headlight and its updates while it drives; and the server's vehicle
// leaving only the server's physics world while a client's world exists beside it.
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <lua.hpp>

#include "../bot/ObjectSeedRecording.h"
#include "../server/LoopServerTestSupport.h"
#include "Bot.h"
#include "BotWorld.h"
#include "VehiclePartTypes.h"
#include "bricks/BrickAttachments.h"
#include "client/Simulation.h"
#include "core/ProtocolIds.h"
#include "network/Server.h"
#include "server/VehicleOperations.h"
#include "simulation/BulletGlm.h"
#include "simulation/Light.h"
#include "simulation/PhysicsWorld.h"
#include "support/Messages.h"
#include "vehicles/Vehicle.h"

namespace qvl::server::test {
namespace {

using bot::Bot;
using bot::BotEvent;
using vehicles::Vehicle;

class VehicleBots : public LoopServerFixture {
protected:
    void TearDown() override {
        Bot::setIdle({});
        bots.clear();
        LoopServerFixture::TearDown();
    }
    void startServer() {
        start("box = newDynamicType(\"box\", \"Assets/cube/cube.txt\", 1, 1, 1)");
        ASSERT_TRUE(loop->started());
        parts = std::make_unique<vehicles::test::VehiclePartTypes>(loop->data().brickTypes);
        Bot::setIdle([this] {
            // Driven as a script drives it: the tick parks a vehicle that nobody drives.
            if (auto car = driven.lock()) {
                car->scriptDriving = true;
                car->scriptInput.forward = 1;
            }
            tick();
        });
    }
    Bot& joinBot(std::string const& name) {
        bots.push_back(std::make_unique<Bot>("127.0.0.1", loop->port()));
        EXPECT_TRUE(bots.back()->connected());
        EXPECT_TRUE(bots.back()->join(name).loaded());
        return *bots.back();
    }
    bricks::Brick brick(int x, int y, int z, int width, int height, int length, int part = 0) {
        return parts->brick(x, y, z, width, height, length, part);
    }
    // A steering wheel (facing +z, with a headlight), a seat, ten body bricks and four wheels.
    std::vector<bricks::Brick> car() {
        std::vector<bricks::Brick> list{brick(0, 3, 0, 1, 1, 1, 2), brick(2, 3, 4, 1, 1, 1, 3)};
        auto head = std::make_shared<bricks::BrickAttachments>();
        head->hasLight = true;
        head->vehicleHeadlight = true;
        list[0].attachments() = head;
        list[0].color = {10, 20, 30, 255};
        for (int z = 0; z < 10; z++)
            list.push_back(brick(0, 2, z, 4, 1, 1));
        list[5].material = 2;
        for (int x : {-1, 4})
            for (int z : {0, 8})
                list.push_back(brick(x, 0, z, 1, 5, 2, 1));
        return list;
    }
    // As a script in the server's tick builds it: in the server's world, beside the bots' copies
    // in worlds of their own.
    std::shared_ptr<Vehicle> build() {
        std::string message;
        auto vehicle = server::buildVehicle(&loop->data(), nullptr, car(), message, {});
        EXPECT_NE(vehicle, nullptr) << message;
        if (vehicle) {
            EXPECT_TRUE(server::announceVehicle(&loop->data(), vehicle, nullptr));
        }
        return vehicle;
    }
    static std::shared_ptr<Vehicle> copyOf(Bot const& player, uint32_t id) {
        auto const& holder = player.world().simulation().vehicles;
        return holder ? holder->find(id) : nullptr;
    }

    // Little-endian bytes of `value`, `count` of them.
    static std::string le(uint32_t value, int count = 4) {
        std::string out;
        for (int index = 0; index < count; index++)
            out += static_cast<char>((value >> (8 * index)) & 0xFF);
        return out;
    }

    std::vector<std::unique_ptr<Bot>> bots;
    std::weak_ptr<Vehicle> driven;
    std::unique_ptr<vehicles::test::VehiclePartTypes> parts;
};

TEST_F(VehicleBots, ACarReachesJoinedAndJoiningPlayersAndDrivesOnTheirCopies) {
    startServer();
    Bot& ann = joinBot("Ann");
    ASSERT_TRUE(Bot::waitUntil([&] { return ann.world().entered(); }));
    Bot::pumpFor(std::chrono::milliseconds(300));
    ann.skipToEnd();

    auto vehicle = build();
    ASSERT_NE(vehicle, nullptr);
    uint32_t id = vehicle->getID();
    auto isOurs = [&](BotEvent const& event) { return event.size() > 7 && event.u32(1) == id; };
    auto creation =
        ann.waitFor(wireId(ServerPacketId::addSimObjects), [](BotEvent const& event) { return event.u8(1) == 7; });
    ASSERT_TRUE(creation) << ann.dump();
    EXPECT_EQ(creation->u8(2), 1);
    EXPECT_EQ(creation->size(), 3u + 233u);
    EXPECT_EQ(creation->u32(3), id);
    auto bricksPacket = ann.waitForAnywhere(wireId(ServerPacketId::vehicleBricks), isOurs);
    ASSERT_TRUE(bricksPacket) << ann.dump();
    EXPECT_EQ(bricksPacket->size(), 9u + 12u * 23u);
    EXPECT_EQ(bricksPacket->u16(5), 0);
    EXPECT_EQ(bricksPacket->u16(7), 12);
    EXPECT_EQ(ann.received(wireId(ServerPacketId::vehicleBricks)).size(), 1u);
    // Bricks as the vehicle keeps them: id 0, from the body's lowest corner (0, 2, 0), in input
    // order; the steering wheel, the seat, and the body brick with material 2.
    std::string const records[] = {
        le(0) + le(0, 2) + le(1, 2) + le(0, 2) + "\x01\x01\x01\x01" + "\x0A\x14\x1E\xFF" + "\x01" +
            le(parts->typeOf[2], 2) + le(0, 2),
        le(0) + le(2, 2) + le(1, 2) + le(4, 2) + std::string("\x01\x01\x01\x00", 4) + "\xFF\xFF\xFF\xFF" + "\x01" +
            le(parts->typeOf[3], 2) + le(0, 2),
        le(0) + le(0, 2) + le(0, 2) + le(3, 2) + std::string("\x04\x01\x01\x00", 4) + "\xFF\xFF\xFF\xFF" + "\x05" +
            le(0, 2) + le(0, 2),
    };
    size_t const at[] = {0, 1, 5};
    for (size_t index = 0; index < 3; index++)
        EXPECT_EQ(bricksPacket->bytes.substr(9 + 23 * at[index], 23), records[index]) << at[index];
    auto headlight = ann.waitForAnywhere(wireId(ServerPacketId::addSimObjects),
                                         [](BotEvent const& event) { return event.u8(1) == 5; });
    ASSERT_TRUE(headlight) << ann.dump();

    auto copy = copyOf(ann, id);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->brickCount, 12u);
    EXPECT_EQ(copy->forwardAxis, glm::vec3(0, 0, 1));
    ASSERT_EQ(copy->seats.size(), 1u);
    EXPECT_EQ(copy->seats[0].position, vehicle->seats[0].position);
    ASSERT_EQ(copy->wheels.size(), 4u);
    for (size_t index = 0; index < 4; index++)
        EXPECT_EQ(copy->wheels[index].radius, vehicle->wheels[index].radius) << index;
    EXPECT_TRUE(copy->netFlags[0] && copy->netFlags[1]);
    bool lit = false;
    for (auto const& light : ann.world().simulation().lights->objects)
        lit = lit || (light->vehicleId == static_cast<int32_t>(id) &&
                      light->getID() == static_cast<uint32_t>(vehicle->headlightLightId));
    EXPECT_TRUE(lit);

    // Paint goes to everyone in one packet 12, the colour clamped.
    size_t paints = ann.received(wireId(ServerPacketId::meshAppearance)).size();
    ASSERT_EQ(luaL_dostring(loop->data().lua, "getVehicleIdx(0):setColor(2, -1, 0.5)"), 0);
    auto paint = ann.waitForAnywhere(wireId(ServerPacketId::meshAppearance),
                                     [&](BotEvent const& event) { return event.size() > 6 && event.u32(2) == id; });
    ASSERT_TRUE(paint) << ann.dump();
    EXPECT_EQ(paint->bytes, qvl::test::message(ServerPacketId::meshAppearance, "\x07") + le(id) +
                                std::string("\x00\x00\x00\x80\x3F", 5) +
                                std::string("\x00\x00\x00\x00\x00\x00\x00\x3F\x00\x00\x80\x3F", 12));
    Bot::pumpFor(std::chrono::milliseconds(200));
    EXPECT_EQ(ann.received(wireId(ServerPacketId::meshAppearance)).size(), paints + 1);

    // Bob joins afterwards: the same bricks come after his request 2.
    Bot& bob = joinBot("Bob");
    auto late = bob.waitForAnywhere(wireId(ServerPacketId::vehicleBricks), isOurs);
    ASSERT_TRUE(late) << bob.dump();
    EXPECT_EQ(late->bytes, bricksPacket->bytes);
    auto const& record = bob.record();
    size_t requested = record.size(), arrived = record.size();
    for (size_t index = 0; index < record.size(); index++) {
        if (record[index].kind == BotEvent::Kind::sent &&
            record[index].type() == wireId(RequestId::clientFinishedLoading) && requested == record.size())
            requested = index;
        if (record[index].kind == BotEvent::Kind::received && isOurs(record[index]) &&
            record[index].type() == wireId(ServerPacketId::vehicleBricks))
            arrived = index;
    }
    EXPECT_LT(requested, arrived);

    // Driving forward: Ann's copy follows along the forward axis.
    // (At rest on its wheels a car still reads one substep of gravity upwards between steps:
    // its speed is read along the ground.)
    auto groundSpeed = [&] {
        btVector3 velocity = vehicle->getBody()->getLinearVelocity();
        return std::hypot(velocity.x(), velocity.z());
    };
    ASSERT_TRUE(Bot::waitUntil([&] { return groundSpeed() < 0.1f; }, std::chrono::seconds(60)));
    Bot::pumpFor(std::chrono::milliseconds(300));
    glm::vec3 before = copy->interpolator.getPosition();
    size_t updates = ann.received(wireId(ServerPacketId::updateSimObjects)).size();
    driven = vehicle;
    EXPECT_TRUE(
        Bot::waitUntil([&] { return glm::dot(copy->interpolator.getPosition() - before, copy->forwardAxis) > 3.0f; },
                       std::chrono::seconds(60)))
        << glm::dot(copy->interpolator.getPosition() - before, copy->forwardAxis);
    EXPECT_GT(ann.received(wireId(ServerPacketId::updateSimObjects)).size(), updates);
    driven.reset();
    bot::test::recordObjectSeed(ann, "vehicle_driving", 6);

    // The same stream in a client copy of its own world, there while the server's vehicle goes:
    // only the server's world loses the body and the raycast vehicle.
    auto clientPhysics = std::make_shared<simulation::PhysicsWorld>();
    bot::BotWorld client(clientPhysics);
    client.expectTypes(ann.announcedTypes());
    for (BotEvent const& event : ann.received())
        if (event.type() >= 2 && event.type() <= 5)
            client.receive({reinterpret_cast<unsigned char const*>(event.bytes.data()), event.bytes.size()});
    client.enter();
    ASSERT_NE(client.simulation().vehicles->find(id), nullptr);
    auto& serverPhysics = *loop->data().world;
    int serverBodies = serverPhysics.dynamicsWorld->getNumCollisionObjects();
    int clientBodies = clientPhysics->dynamicsWorld->getNumCollisionObjects();
    btRigidBody* body = vehicle->getBody();
    loop->data().vehicles->destroy(vehicle);
    vehicle.reset();
    EXPECT_EQ(serverPhysics.dynamicsWorld->getNumCollisionObjects(), serverBodies - 1);
    for (int index = 0; index < serverPhysics.dynamicsWorld->getNumCollisionObjects(); index++)
        EXPECT_NE(serverPhysics.dynamicsWorld->getCollisionObjectArray()[index], body);
    EXPECT_EQ(clientPhysics->dynamicsWorld->getNumCollisionObjects(), clientBodies);
    // A raycast vehicle left behind in the server's world would be stepped after its end here.
    tick();
}

} // namespace
} // namespace qvl::server::test
