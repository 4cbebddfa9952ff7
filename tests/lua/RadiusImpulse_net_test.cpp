// radiusImpulse on a server loop in process: how far a blast reaches, which way it pushes
// vehicles and dynamics, the bricks it knocks off destructable vehicles, its event and results,
// and that no strength gives a body a velocity that is not finite.
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../vehicles/VehiclePartTypes.h"
#include "SceneObjectSupport.h"
#include "lua/RadiusImpulseLua.h"
#include "server/ClientData.h"
#include "server/ServerProgramData.h"
#include "server/VehicleSeats.h"
#include "simulation/PhysicsWorld.h"
#include "vehicles/Vehicle.h"

namespace qvl::lua::test {
namespace {

using vehicles::Vehicle;

class RadiusImpulse : public SceneObjects {
protected:
    void SetUp() override {
        SceneObjects::SetUp();
        startWith("figure = newDynamicType('figure', 'Assets/figure/figure.txt', 1, 1, 1)");
        parts = std::make_unique<vehicles::test::VehiclePartTypes>(loop->data().brickTypes);
    }
    // A vehicle of bricks at `at`, unturned and at rest, its grid corner at its origin: a one-plate
    // 1 × 1 brick at the corner, a seat and a steering wheel of that size 6 studs to either side
    // and a heavy block 14 studs away, impulse mass 30.
    std::shared_ptr<Vehicle> car(btVector3 const& at, bool destructable = true) {
        auto vehicle = loop->data().vehicles->create();
        vehicle->bricks = {parts->brick(0, 0, 0, 1, 1, 1), parts->brick(6, 0, 0, 1, 1, 1, 3),
                           parts->brick(-6, 0, 0, 1, 1, 1, 2), parts->brick(-14, 0, 0, 4, 10, 4)};
        vehicles::PassengerSeat seat;
        seat.position = {6.5f, 0.4f, 0.5f};
        vehicle->seats.push_back(std::move(seat));
        vehicle->impulseMass = 30;
        vehicle->destructable = destructable;
        EXPECT_TRUE(vehicle->buildServer(loop->data().world, &loop->data().brickTypes, at));
        vehicle->getBody()->setLinearVelocity(btVector3(0, 0, 0));
        return vehicle;
    }
    std::shared_ptr<simulation::Dynamic> dynamicAt(btVector3 const& at) {
        run("d = createDynamic(figure, " + std::to_string(at.x()) + ", " + std::to_string(at.y()) + ", " +
            std::to_string(at.z()) + ")");
        auto dynamic = dynamicNamed("d");
        dynamic->setVelocity(btVector3(0, 0, 0));
        return dynamic;
    }
    static btVector3 velocity(Vehicle const& vehicle) { return vehicle.getBody()->getLinearVelocity(); }

    std::unique_ptr<vehicles::test::VehiclePartTypes> parts;
};

// R = min(200, 2.5 √|s|): strength 0 reaches only what holds the centre, 100 reaches 25 studs
// and 10,000 stops at 200.
TEST_F(RadiusImpulse, TheRadiusFollowsTheStrength) {
    auto vehicle = car(btVector3(0, 50, 0), false);
    btVector3 low, high;
    vehicle->getBody()->getAabb(low, high);
    struct Case {
        float strength, beyond; // the centre this far beyond the box's +x face
        int pushed;
    } const cases[] = {
        {0, -0.5f, 1}, {0, 0.5f, 0}, {100, 24.9f, 1}, {100, 25.1f, 0}, {10000, 199.5f, 1}, {10000, 200.5f, 0},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(std::to_string(c.strength) + " at " + std::to_string(c.beyond));
        glm::vec3 centre(high.x() + c.beyond, (low.y() + high.y()) / 2, (low.z() + high.z()) / 2);
        auto result = applyRadiusImpulse(&loop->data(), centre, c.strength);
        EXPECT_EQ(result.pushed, c.pushed);
        EXPECT_EQ(result.broken, 0);
        EXPECT_EQ(vehicle->bricks.size(), 4u);
        if (c.strength == 0) {
            EXPECT_EQ(velocity(*vehicle).length(), 0.0f); // k is 0
        }
    }
}

// Beside a vehicle at its height the push rises at least 0.6; a pull from far above and aside is
// held to -0.6 the other way, which a dynamic does not get; a dynamic at the centre goes
// straight up by k × its inverse mass.
TEST_F(RadiusImpulse, DirectionsOfThePush) {
    auto vehicle = car(btVector3(0, 50, 0), false);
    btVector3 origin = vehicle->getBody()->getWorldTransform().getOrigin();
    applyRadiusImpulse(&loop->data(), glm::vec3(origin.x() - 20, origin.y(), origin.z()), 100);
    btVector3 pushed = velocity(*vehicle).normalized();
    btVector3 expected = btVector3(1, 0.6f, 0).normalized();
    EXPECT_NEAR(pushed.x(), expected.x(), 1e-5f);
    EXPECT_NEAR(pushed.y(), expected.y(), 1e-5f);

    vehicle->getBody()->setLinearVelocity(btVector3(0, 0, 0));
    glm::vec3 above(origin.x() + 3, origin.y() + 20, origin.z());
    applyRadiusImpulse(&loop->data(), above, -1000);
    btVector3 pulled = velocity(*vehicle).normalized();
    btVector3 held = -btVector3(-3, -0.6f * 20.2237f, 0).normalized();
    EXPECT_NEAR(pulled.x(), held.x(), 1e-3f);
    EXPECT_NEAR(pulled.y(), held.y(), 1e-3f);
    loop->data().vehicles->clear();

    auto dynamic = dynamicAt(btVector3(0, 60, 0));
    btVector3 spot = dynamic->getBody()->getWorldTransform().getOrigin();
    applyRadiusImpulse(&loop->data(), glm::vec3(spot.x() + 3, spot.y() + 20, spot.z()), -1000);
    btVector3 free = dynamic->getVelocity().normalized();
    btVector3 toward = btVector3(3, 20, 0).normalized();
    EXPECT_NEAR(free.x(), toward.x(), 1e-3f);
    EXPECT_NEAR(free.y(), toward.y(), 1e-3f);

    dynamic->setVelocity(btVector3(0, 0, 0));
    spot = dynamic->getBody()->getWorldTransform().getOrigin();
    auto result = applyRadiusImpulse(&loop->data(), glm::vec3(spot.x(), spot.y(), spot.z()), 50);
    EXPECT_EQ(result.pushed, 1);
    btVector3 up = dynamic->getVelocity();
    EXPECT_NEAR(up.x(), 0.0f, 1e-6f);
    EXPECT_NEAR(up.y(), 50 * dynamic->getBody()->getInvMass(), 1e-4f);
    EXPECT_TRUE(dynamic->pushedByScript);
}

// Strength 100 breaks a one-plate 1 × 1 brick 15 studs away (100 / 226 ≥ 0.4) and not 16; a
// broken seat brick breaks its seat for good; the steering wheel never breaks.
TEST_F(RadiusImpulse, BricksBreakOffDestructableVehicles) {
    for (float distance : {15.0f, 16.0f}) {
        SCOPED_TRACE(distance);
        loop->data().vehicles->clear();
        auto vehicle = car(btVector3(0, 50, 0));
        btVector3 corner = vehicle->getBody()->getWorldTransform().getOrigin();
        glm::vec3 centre(corner.x() + 0.5f, corner.y() + 0.2f, corner.z() + 1 + distance);
        auto result = applyRadiusImpulse(&loop->data(), centre, 100);
        EXPECT_EQ(result.pushed, 1);
        EXPECT_EQ(result.broken, distance == 15.0f ? 1 : 0);
        EXPECT_EQ(vehicle->bricks.size(), distance == 15.0f ? 3u : 4u);
    }
    loop->data().vehicles->clear();
    auto vehicle = car(btVector3(0, 50, 0));
    btVector3 corner = vehicle->getBody()->getWorldTransform().getOrigin();
    // Right between the three small bricks, strong enough for each of them.
    auto result =
        applyRadiusImpulse(&loop->data(), glm::vec3(corner.x() + 0.5f, corner.y() + 0.2f, corner.z() + 0.5f), 2000);
    EXPECT_EQ(result.broken, 2);
    ASSERT_EQ(vehicle->bricks.size(), 2u);
    EXPECT_EQ(vehicle->bricks[0].type, parts->typeOf[2]);
    EXPECT_TRUE(vehicle->seats[0].broken);
}

// A player in the seat whose seat brick breaks gets out, through "ClientExitVehicle".
TEST_F(RadiusImpulse, ARiderOfABrokenSeatGetsOut) {
    run("function onJoin(client) body = createDynamic(figure, 20, 10, 20) client:setDefaultController(body) "
        "client:giveControl(body) return client end registerEventListener('ClientJoin', 'onJoin') "
        "exits = 0 function onExit(client) exits = exits + 1 end registerEventListener('ClientExitVehicle', 'onExit')");
    joinBot("Ann");
    ASSERT_EQ(loop->data().clients.size(), 1u);
    server::ClientData* player = loop->data().clients[0].get();
    ASSERT_TRUE(
        bot::Bot::waitUntil([&] { return !player->controllers.empty() && player->controllers[0].target.lock(); }));
    auto vehicle = car(btVector3(0, 50, 0));
    ASSERT_TRUE(server::enterVehicle(&loop->data(), *player, vehicle, 0, false));
    ASSERT_EQ(player->vehicle.lock(), vehicle);
    btVector3 corner = vehicle->getBody()->getWorldTransform().getOrigin();
    auto result =
        applyRadiusImpulse(&loop->data(), glm::vec3(corner.x() + 6.5f, corner.y() + 0.2f, corner.z() + 0.5f), 100);
    EXPECT_GE(result.broken, 1);
    EXPECT_TRUE(vehicle->seats[0].broken);
    EXPECT_EQ(player->vehicle.lock(), nullptr);
    EXPECT_EQ(results("exits"), "1");
    EXPECT_FALSE(server::enterVehicle(&loop->data(), *player, vehicle, 0, false)); // the seat stays broken
}

// The event fires for each push with the strength that reached it; a listener answering false
// stops nothing. The results count pushes and bricks; a wrong call returns nothing.
TEST_F(RadiusImpulse, TheScriptGlobalAndItsEvent) {
    run("hits = {} function onHit(object, x, y, z, k) hits[#hits + 1] = string.format('%g', k) return false end "
        "registerEventListener('RadiusImpulseHit', 'onHit')");
    auto vehicle = car(btVector3(0, 50, 0));
    auto dynamic = dynamicAt(btVector3(0, 52, 30));
    btVector3 corner = vehicle->getBody()->getWorldTransform().getOrigin();
    std::string call = "radiusImpulse(" + std::to_string(corner.x() + 0.5f) + ", " + std::to_string(corner.y() + 0.2f) +
                       ", " + std::to_string(corner.z() + 17) + ", 100)";
    EXPECT_EQ(results(call), "2,0");
    EXPECT_GT(velocity(*vehicle).length(), 0.0f);
    EXPECT_GT(dynamic->getVelocity().length(), 0.0f);
    EXPECT_EQ(results("#hits"), "2");
    std::vector<Snippet> const snippets = {
        {"", "radiusImpulse(0, 0, 0)", "", "Expected 4 arguments radiusImpulse(x, y, z, strength)"},
        {"", "radiusImpulse(0, 0, 0, 0/0)", "", "Argument 4 isn't a finite number: radiusImpulse(x, y, z, strength)"},
        {"", "radiusImpulse('a', 0, 0, 1)", "", "Argument 1 isn't a number: radiusImpulse(x, y, z, strength)"},
        {"", "radiusImpulse(0, -1000, 0, 1)", "0,0"},
    };
    runSnippets(snippets, "");
}

// Any finite strength is allowed, up to 3.4e38: the push is held to 10,000 studs a second so
// that no body gets a velocity that is not finite, and the world stays finite.
TEST_F(RadiusImpulse, TheGreatestStrengthKeepsTheWorldFinite) {
    auto vehicle = car(btVector3(0, 50, 0), false);
    auto dynamic = dynamicAt(btVector3(6, 50, 0));
    auto result = applyRadiusImpulse(&loop->data(), glm::vec3(3, 50, 0), 3e38f);
    EXPECT_EQ(result.pushed, 2);
    for (btVector3 v : {velocity(*vehicle), dynamic->getVelocity()}) {
        EXPECT_TRUE(std::isfinite(v.x()) && std::isfinite(v.y()) && std::isfinite(v.z()));
        EXPECT_LE(v.length(), 10000.5f);
        EXPECT_GE(v.length(), 9999.5f);
    }
    auto& world = *loop->data().world;
    for (int step = 0; step < 100; step++)
        world.step(1000.0f / 60.0f);
    for (int index = 0; index < world.dynamicsWorld->getNumCollisionObjects(); index++) {
        btVector3 const& at = world.dynamicsWorld->getCollisionObjectArray()[index]->getWorldTransform().getOrigin();
        EXPECT_TRUE(std::isfinite(at.x()) && std::isfinite(at.y()) && std::isfinite(at.z())) << index;
    }
}

// Packet 38 as written by hand: vehicle 5 had 12 bricks, 3 and 7 broke at (1, 2, 3), strength 100.
TEST(BricksBrokenPacket, Layout) {
    simulation::ObjHolder<Vehicle> vehicles(simulation::SimObjectType::vehicle, nullptr);
    vehicles.clientSetNextId(5);
    auto vehicle = vehicles.create();
    std::string packet = vehicle->makeBricksBrokenPacket(12, {3, 7}, {1, 2, 3}, 100);
    unsigned char const expected[] = {0x26, 0x05, 0x00, 0x00, 0x00, 0x0C, 0x00, 0x02, 0x00, 0x00,
                                      0x00, 0x80, 0x3F, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x40,
                                      0x40, 0x00, 0x00, 0xC8, 0x42, 0x03, 0x00, 0x07, 0x00};
    ASSERT_EQ(packet.size(), sizeof expected);
    EXPECT_EQ(std::memcmp(packet.data(), expected, sizeof expected), 0);
}

} // namespace
} // namespace qvl::lua::test
