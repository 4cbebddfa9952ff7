// Seats on the server: choosing a free seat, getting in, changing seat and getting out, and a
// removed vehicle letting everyone out, on a headless world with players who have no connection.
#include "server/VehicleSeats.h"

#include <cmath>
#include <memory>

#include <gtest/gtest.h>

#include "graphics/Model.h"
#include "network/JoinedClient.h"
#include "server/ClientData.h"
#include "server/ServerProgramData.h"
#include "server/VehicleSpawns.h"
#include "simulation/BulletGlm.h"
#include "simulation/DynamicType.h"
#include "simulation/MovementTestSupport.h"
#include "vehicles/Vehicle.h"

namespace qvl::server::test {
namespace {

using simulation::Dynamic;
using vehicles::Vehicle;

class VehicleRiders : public simulation::test::MovementFixture {
protected:
    VehicleRiders() {
        pd.world = world;
        pd.dynamics = dynamics.get();
        pd.vehicles = &vehicles;
        vehicle = vehicles.create();
        vehicle->seatPosition = glm::vec3(0, 1, 0);
        vehicle->exitHeight = 1.5f;
        vehicle->forwardAxis = glm::vec3(1, 0, 0);
        vehicle->body = &chassis;
        chassis.setWorldTransform(btTransform(btQuaternion::getIdentity(), btVector3(10, 2, 0)));
        chassis.setLinearVelocity(btVector3(0, 0, 4));
    }
    // The registry lets go of the vehicle as the server does (its self released too), while the
    // chassis it points at still lives; then nothing may hold it any more.
    void TearDown() override {
        std::weak_ptr<Vehicle> watched = vehicle;
        vehicle.reset();
        for (auto const& client : pd.clients)
            client->self.reset();
        pd.clients.clear();
        vehicles.clear();
        EXPECT_TRUE(watched.expired()) << "the vehicle outlived its registry and riders";
    }
    // A player whose first controller moves a body standing at x.
    std::shared_ptr<ClientData> rider(float x) {
        auto player = pd.makeClient(std::make_shared<network::JoinedClient>());
        simulation::PlayerController controller;
        controller.target = makeBody(x, 0);
        controller.onServer = true;
        player->controllers.push_back(controller);
        return player;
    }
    static std::shared_ptr<Dynamic> bodyOf(ClientData const& player) { return player.controllers[0].target.lock(); }

    ServerProgramData pd;
    simulation::ObjHolder<Vehicle> vehicles{simulation::SimObjectType::vehicle, nullptr};
    btBoxShape chassisShape{btVector3(2, 0.5f, 3)};
    btRigidBody chassis{1.0f, nullptr, &chassisShape};
    std::shared_ptr<Vehicle> vehicle;
};

TEST_F(VehicleRiders, FreeSeatsSkipTakenAndBrokenSeatsAndPreferTheEarlierOnATie) {
    auto player = rider(0);
    EXPECT_EQ(vehicle->findFreeSeat(glm::vec3(0.0f)), -1);
    EXPECT_EQ(server::nextFreeSeat(*player, *vehicle), -1); // no passenger seats: its own

    vehicle->seats.resize(3);
    vehicle->seats[0].position = glm::vec3(1, 0, 0);
    vehicle->seats[1].position = glm::vec3(-1, 0, 0);
    vehicle->seats[2].position = glm::vec3(0, 0, 5);
    // Seats 0 and 1 lie 1 from the vehicle's origin (10, 2, 0).
    EXPECT_EQ(vehicle->findFreeSeat(glm::vec3(10, 2, 0)), 0);
    EXPECT_EQ(vehicle->findFreeSeat(glm::vec3(10, 2, 6)), 2);
    vehicle->seats[0].broken = true;
    EXPECT_EQ(vehicle->findFreeSeat(glm::vec3(10, 2, 0)), 1);

    // Cycling from the driver's seat: 0 is broken, 1 is taken, 2 is free.
    player->seat = -1;
    vehicle->driverId = 99;
    vehicle->seats[1].occupantId = 5;
    EXPECT_EQ(server::nextFreeSeat(*player, *vehicle), 2);
    // From seat 2: the driver's seat once it is free, else nothing other.
    player->seat = 2;
    vehicle->seats[2].occupantId = 6;
    EXPECT_EQ(server::nextFreeSeat(*player, *vehicle), 2);
    vehicle->driverId = -1;
    EXPECT_EQ(server::nextFreeSeat(*player, *vehicle), -1);
}

TEST_F(VehicleRiders, ADriverSitsLooksForwardAndGetsOutAboveTheSeat) {
    auto player = rider(0);
    auto body = bodyOf(*player);
    ASSERT_TRUE(server::enterVehicle(&pd, *player, vehicle, -1, true));
    EXPECT_FALSE(body->isInWorld());
    EXPECT_EQ(vehicle->driverId, static_cast<int32_t>(body->getID()));
    EXPECT_EQ(player->vehicle.lock(), vehicle);
    btTransform seated = body->getBody()->getWorldTransform();
    EXPECT_NEAR(seated.getOrigin().distance(btVector3(10, 3, 0)), 0, 1e-4f);
    // The body's front (-z) looks along the vehicle's forward axis (+x).
    EXPECT_NEAR((seated.getBasis() * btVector3(0, 0, -1)).distance(btVector3(1, 0, 0)), 0, 1e-4f);
    // Taken: nobody else gets that seat, nor a seat that is out of range.
    auto other = rider(3);
    EXPECT_FALSE(server::enterVehicle(&pd, *other, vehicle, -1, false));
    EXPECT_FALSE(server::enterVehicle(&pd, *other, vehicle, 0, false));

    chassis.setWorldTransform(btTransform(btQuaternion(btVector3(1, 0, 0), 0.3f), btVector3(10, 2, 0)));
    server::exitVehicle(&pd, *player, true);
    EXPECT_TRUE(body->isInWorld());
    EXPECT_EQ(vehicle->driverId, -1);
    EXPECT_TRUE(player->vehicle.expired());
    btTransform out = body->getBody()->getWorldTransform();
    glm::vec3 seat(vehicle->getSeatTransform(false)[3]);
    EXPECT_NEAR(out.getOrigin().distance(simulation::toBullet(seat + glm::vec3(0, 1.5f, 0))), 0, 1e-4f);
    // Level: only a heading is kept, the seat's (the vehicle pitched about x still faces +x).
    EXPECT_NEAR((out.getBasis() * btVector3(0, 1, 0)).distance(btVector3(0, 1, 0)), 0, 1e-4f);
    EXPECT_NEAR((out.getBasis() * btVector3(0, 0, -1)).distance(btVector3(1, 0, 0)), 0, 1e-4f);
    EXPECT_NEAR(body->getVelocity().distance(btVector3(0, 0, 4)), 0, 1e-4f);
}

TEST_F(VehicleRiders, PassengersChangeSeatsAndGetOutWhereTheySat) {
    vehicle->seats.resize(2);
    vehicle->seats[1].position = glm::vec3(0, 0, -2);
    auto player = rider(0);
    auto body = bodyOf(*player);
    vehicle->seats[0].broken = true;
    EXPECT_FALSE(server::enterVehicle(&pd, *player, vehicle, 0, false)) << "a broken seat";
    vehicle->seats[0].broken = false;
    ASSERT_TRUE(server::enterVehicle(&pd, *player, vehicle, 0, false));
    EXPECT_FALSE(server::switchSeat(&pd, *player, 0, false)); // its own seat
    vehicle->seats[1].broken = true;
    EXPECT_FALSE(server::switchSeat(&pd, *player, 1, false));
    vehicle->seats[1].broken = false;
    ASSERT_TRUE(server::switchSeat(&pd, *player, 1, false));
    EXPECT_EQ(vehicle->seats[0].occupantId, -1);
    EXPECT_EQ(vehicle->seats[1].occupantId, static_cast<int32_t>(body->getID()));
    EXPECT_EQ(player->seat, 1);

    btVector3 sat = body->getBody()->getWorldTransform().getOrigin();
    server::exitVehicle(&pd, *player, false);
    EXPECT_TRUE(body->isInWorld());
    EXPECT_NEAR(body->getBody()->getWorldTransform().getOrigin().distance(sat + btVector3(0, 0.2f, 0)), 0, 1e-4f);
}

// A passenger looking straight up (or down) faces along the forward axis, whatever else its look
// says; the bottom of its box rests on the seat, and a body of a type without a model sits on
// the seat position itself.
TEST_F(VehicleRiders, APassengerLookingStraightUpFacesForwardAndRestsOnTheSeat) {
    vehicle->seats.resize(1);
    vehicle->seats[0].position = glm::vec3(1, 0.5f, -2);
    auto body = makeBody(0, 0);
    auto model = body->type->model;
    ASSERT_NE(model, nullptr);
    float lift = (model->collisionHalfExtents.y - model->collisionCenter.y) * model->scale.y * body->scale.y;
    ASSERT_GT(lift, 0.5f);
    struct Case {
        glm::vec3 look;
        bool withModel;
        float lift;
    } const cases[] = {
        {{0, 1, 0}, true, lift},
        {{0.0002f, -1, 0.0002f}, true, lift},
        {{0, 1, 0}, false, 0.0f},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.withModel);
        body->type->model = c.withModel ? model : nullptr;
        glm::mat4 placed = vehicle->getPassengerTransform(0, *body, c.look, false);
        glm::vec3 front = glm::mat3(placed) * glm::vec3(0, 0, -1);
        EXPECT_NEAR(glm::distance(front, vehicle->forwardAxis), 0.0f, 1e-5f) << c.look.x << " " << c.look.y;
        glm::vec3 expected = glm::vec3(10, 2, 0) + vehicle->seats[0].position + glm::vec3(0, c.lift, 0);
        EXPECT_NEAR(glm::distance(glm::vec3(placed[3]), expected), 0.0f, 1e-5f);
    }
    body->type->model = model;
}

TEST_F(VehicleRiders, GettingOutOfAVehicleWhoseDriverBodyWentEmptiesTheSeat) {
    auto player = rider(0);
    ASSERT_TRUE(server::enterVehicle(&pd, *player, vehicle, -1, false));
    auto body = bodyOf(*player);
    dynamics->destroy(body);
    body.reset();
    server::exitVehicle(&pd, *player, false);
    EXPECT_EQ(vehicle->driverId, -1);
    EXPECT_TRUE(vehicle->driverClient.expired());
}

TEST_F(VehicleRiders, DestroyingAVehicleLetsEveryRiderOut) {
    vehicle->seats.resize(2);
    auto driver = rider(0), first = rider(3), second = rider(6);
    ASSERT_TRUE(server::enterVehicle(&pd, *driver, vehicle, -1, false));
    ASSERT_TRUE(server::enterVehicle(&pd, *first, vehicle, 0, false));
    ASSERT_TRUE(server::enterVehicle(&pd, *second, vehicle, 1, false));
    server::destroyVehicle(&pd, vehicle);
    EXPECT_TRUE(vehicles.objects.empty());
    for (auto const& player : {driver, first, second}) {
        EXPECT_TRUE(bodyOf(*player)->isInWorld());
        EXPECT_TRUE(player->vehicle.expired());
    }
    EXPECT_EQ(vehicle->driverId, -1);
    EXPECT_EQ(vehicle->seats[0].occupantId, -1);
    EXPECT_EQ(vehicle->seats[1].occupantId, -1);
}

} // namespace
} // namespace qvl::server::test
