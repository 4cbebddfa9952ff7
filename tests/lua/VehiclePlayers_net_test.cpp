// A joined player's vehicles on a server loop in process: slicing planted bricks into a vehicle by
// request (box limits, wait, messages) and by script, and the driving tick.
#include <climits>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <enet/enet.h>
#include <gtest/gtest.h>

#include "SceneObjectSupport.h"
#include "../vehicles/VehiclePartTypes.h"
#include "core/ByteReader.h"
#include "network/JoinedClient.h"
#include "server/ClientData.h"
#include "server/LoopServer.h"
#include "server/VehicleSlicing.h"
#include "simulation/SimClock.h"
#include "vehicles/VehicleOperations.h"
#include "vehicles/VehicleSeats.h"
#include "vehicles/Vehicle.h"

namespace qvl::lua::test {
namespace {

using bot::Bot;

class VehiclePlayers : public SceneObjects {
protected:
    void SetUp() override {
        // Every player gets a body it controls, in `body`.
        startWith(R"(
figure = newDynamicType("figure", "Assets/figure/figure.txt", 1, 1, 1)
function onJoin(client)
  body = createDynamic(figure, 20, 10, 20)
  client:setDefaultController(body)
  client:giveControl(body)
  return client
end
registerEventListener("ClientJoin", "onJoin")
)");
        parts = std::make_unique<vehicles::test::VehiclePartTypes>(loop->data().brickTypes);
        bot = &joinBot("Slicer");
        ASSERT_EQ(loop->data().clients.size(), 1u);
        player = loop->data().clients[0].get();
    }
    // A car planted from (0, 0, 0): the steering wheel, ten body bricks and four wheels facing +z.
    void plantCar(bool withSteering = true) {
        std::vector<bricks::Brick> list;
        if (withSteering)
            list.push_back(parts->brick(1, 3, 0, 1, 1, 1, 2, 1));
        for (int index = 0; index < 10; index++)
            list.push_back(parts->brick(1, 2, index, 4, 1, 1));
        for (int x : {0, 5})
            for (int z : {0, 8})
                list.push_back(parts->brick(x, 0, z, 1, 1, 1, 1));
        for (auto const& brick : list)
            ASSERT_NE(loop->data().bricks->add(brick), nullptr);
    }
    // Sends request 20 as the player's connection and returns the texts it was shown.
    std::vector<std::string> slice(std::vector<int32_t> const& corners) {
        ByteWriter writer;
        writer.writeU8(20);
        for (int32_t corner : corners)
            writer.writeI32(corner);
        ENetPacket* packet = enet_packet_create(writer.data().data(), writer.size(), 0);
        size_t before = bot->received(network::JoinedClient::centerPrintPacketType).size();
        server::sliceRequest(player->client.get(), nullptr, packet, nullptr);
        enet_packet_destroy(packet);
        // A marker print after the request's own shows when everything it sent has arrived.
        return printsAfter(before);
    }
    // The prints received after the first `before`, once a marker print sent now has arrived.
    std::vector<std::string> printsAfter(size_t before) {
        player->client->sendCenterPrint("marker", 1, 1, 1, 1);
        EXPECT_TRUE(bot->waitForAnywhere(network::JoinedClient::centerPrintPacketType, [&](auto const& event) {
            return event.bytes.ends_with("marker") &&
                   bot->received(network::JoinedClient::centerPrintPacketType).size() > before;
        }));
        auto prints = bot->received(network::JoinedClient::centerPrintPacketType);
        std::vector<std::string> texts;
        for (size_t index = before; index + 1 < prints.size(); index++)
            texts.push_back(prints[index].bytes);
        return texts;
    }
    // The bytes of a print as the server sends it.
    static std::string print(std::string const& text, unsigned ms, float r, float g, float b) {
        ENetPacket* packet = network::JoinedClient::makeCenterPrintPacket(text, ms, r, g, b, false);
        std::string bytes(reinterpret_cast<char const*>(packet->data), packet->dataLength);
        enet_packet_destroy(packet);
        return bytes;
    }
    // The car of plantCar built by a script, 10 plates up, without planting it.
    std::shared_ptr<vehicles::Vehicle> buildCar() {
        std::vector<bricks::Brick> list{parts->brick(1, 13, 0, 1, 1, 1, 2, 1)};
        for (int index = 0; index < 10; index++)
            list.push_back(parts->brick(1, 12, index, 4, 1, 1));
        for (int x : {0, 5})
            for (int z : {0, 8})
                list.push_back(parts->brick(x, 10, z, 1, 1, 1, 1));
        std::string message;
        auto car = vehicles::buildVehicle(nullptr, list, message, {});
        EXPECT_NE(car, nullptr) << message;
        return car;
    }
    void reset() {
        loop->data().vehicles->clear();
        loop->data().bricks->clear();
        player->lastSliceMs = server::serverTicksMS() - 5000;
    }

    std::unique_ptr<vehicles::test::VehiclePartTypes> parts;
    bot::Bot* bot = nullptr;
    server::ClientData* player = nullptr;
};

TEST_F(VehiclePlayers, RequestsMeetTheBoxLimitsAndTheWait) {
    struct Case {
        char const* name;
        std::vector<int32_t> corners;
        bool withSteering;
        std::vector<std::string> shown;
        size_t vehicles;
        size_t bricksLeft;
    };
    auto tooBig = print("That box is too big to slice.", 4000, 1, 0.4f, 0.4f);
    std::vector<Case> const cases = {
        {"the largest box", {0, 0, 0, 64, 160, 64}, true, {print("Right click the vehicle to drive it.", 3000, 1, 1, 1)},
         1, 0},
        {"one stud too wide", {0, 0, 0, 65, 1, 1}, true, {tooBig}, 0, 15},
        {"one plate too tall", {0, 0, 0, 1, 161, 1}, true, {tooBig}, 0, 15},
        {"x2 equal to x1", {0, 0, 0, 0, 10, 10}, true, {}, 0, 15},
        {"x2 at the bottom of the range", {0, 0, 0, INT_MIN, 10, 10}, true, {}, 0, 15},
        {"z2 at the bottom of the range", {0, 0, INT_MIN, 10, 10, INT_MIN}, true, {}, 0, 15},
        {"no bricks", {100, 0, 100, 110, 10, 110}, true, {print("There are no bricks in that box.", 4000, 1, 0.4f, 0.4f)},
         0, 15},
        // The vehicle is refused before any planted brick goes.
        {"no steering wheel", {0, 0, 0, 10, 10, 10}, false,
         {print("A vehicle needs a steering wheel.", 4000, 1, 0.4f, 0.4f)}, 0, 14},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        plantCar(c.withSteering);
        uint32_t lastSlice = player->lastSliceMs;
        EXPECT_EQ(slice(c.corners), c.shown);
        EXPECT_EQ(loop->data().vehicles->objects.size(), c.vehicles);
        EXPECT_EQ(loop->data().bricks->size(), c.bricksLeft);
        // An ignored request does not start the wait.
        if (c.shown.empty()) {
            EXPECT_EQ(player->lastSliceMs, lastSlice);
        }
    }

    // A second request within the second is refused even when the first failed.
    reset();
    plantCar();
    EXPECT_EQ(slice({100, 0, 100, 110, 10, 110}).size(), 1u);
    EXPECT_EQ(slice({0, 0, 0, 10, 10, 10}),
              std::vector<std::string>{print("Wait a moment before slicing again.", 2000, 1, 0.4f, 0.4f)});
    EXPECT_EQ(loop->data().bricks->size(), 15u);
    // A short request is ignored.
    EXPECT_TRUE(slice({0, 0, 0, 10, 10}).empty());
}

// A player who never sliced is not kept waiting, even while the clock is in its first second.
TEST_F(VehiclePlayers, TheFirstSliceIsNotKeptWaitingByAYoungClock) {
    double nowMs = 500;
    simulation::ScopedSimulationClock clock([&] { return nowMs; });
    reset();
    player->lastSliceMs = 0;
    plantCar();
    EXPECT_EQ(slice({0, 0, 0, 10, 10, 10}),
              std::vector<std::string>{print("Right click the vehicle to drive it.", 3000, 1, 1, 1)});
    EXPECT_EQ(player->lastSliceMs, 500u);
    nowMs = 1499;
    EXPECT_EQ(slice({0, 0, 0, 10, 10, 10}),
              std::vector<std::string>{print("Wait a moment before slicing again.", 2000, 1, 0.4f, 0.4f)});
}

// What the scripts and the store say during a player's slice: a "ClientSliceBricks" listener
// answering nil as the count or raising an error vetoes without a word, false does not; one that
// removes a taken brick fails the slice with the rest planted; a locked store refuses; a
// "VehicleCreated" listener destroying the vehicle leaves the bricks removed and says nothing.
TEST_F(VehiclePlayers, ListenersAndTheLockDecideAPlayersSlice) {
    struct Case {
        char const* event;
        char const* listener; // body of function(c, n)
        bool locked;
        std::vector<std::string> shown;
        size_t vehicles;
        size_t bricksLeft;
    };
    auto const made = print("Right click the vehicle to drive it.", 3000, 1, 1, 1);
    std::vector<Case> const cases = {
        {"ClientSliceBricks", "return c, nil", false, {}, 0, 15},
        {"ClientSliceBricks", "error('no slicing')", false, {}, 0, 15},
        {"ClientSliceBricks", "return c, false", false, {made}, 1, 0},
        {"ClientSliceBricks", "return c, n", false, {made}, 1, 0},
        {"ClientSliceBricks", "getBrickAt(1, 2, 5):remove() return c, n", false,
         {print("Some of those bricks were removed.", 4000, 1, 0.4f, 0.4f)}, 0, 14},
        {"ClientSliceBricks", "return c, n", true, {print("Building is locked right now.", 4000, 1, 0.4f, 0.4f)}, 0,
         15},
        {"VehicleCreated", "c:destroy() return c, n", false, {}, 0, 0},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.event) + ": " + c.listener);
        reset();
        plantCar();
        loop->data().bricks->locked = c.locked;
        run(std::string("function onSlice(c, n) ") + c.listener + " end registerEventListener('" + c.event +
            "', 'onSlice')");
        EXPECT_EQ(slice({0, 0, 0, 10, 10, 10}), c.shown);
        EXPECT_EQ(loop->data().vehicles->objects.size(), c.vehicles);
        EXPECT_EQ(loop->data().bricks->size(), c.bricksLeft);
        run(std::string("unregisterEventListener('") + c.event + "', 'onSlice')");
        loop->data().bricks->locked = false;
    }
    // A script's slice fires no "ClientSliceBricks", and a vehicle its "VehicleCreated" listener
    // destroyed comes back as nil and "".
    reset();
    plantCar();
    run("function onSlice(c, n) error('not for scripts') end registerEventListener('ClientSliceBricks', 'onSlice')");
    EXPECT_EQ(results("sliceBricks(0, 0, 0, 9, 9, 9) ~= nil"), "true");
    run("unregisterEventListener('ClientSliceBricks', 'onSlice')");
    reset();
    plantCar();
    run("function onMade(v, c) v:destroy() return v, c end registerEventListener('VehicleCreated', 'onMade')");
    EXPECT_EQ(results("(function() local v, m = sliceBricks(0, 0, 0, 9, 9, 9) return v == nil, m end)()"), "true,");
    EXPECT_EQ(loop->data().bricks->size(), 0u);
    run("unregisterEventListener('VehicleCreated', 'onMade')");
}

// sliceBricks takes its corners in any order and floors them, each held to a million studs.
TEST_F(VehiclePlayers, ScriptsSliceBoxesOfAnyCorners) {
    struct Case {
        char const* call;
        char const* results; // of the call's values: bricks and wheels of the vehicle, or nil and the message
        size_t bricksLeft;
        char const* error = "";
    };
    std::vector<Case> const cases = {
        {"sliceBricks(1, 2, 3)", "", 15, "Expected 6 arguments sliceBricks(x1, y1, z1, x2, y2, z2)"},
        {"sliceBricks(1e30, 1e30, 1e30, 1e30, 1e30, 1e30)", "nil,There are no bricks in that box.", 15},
        {"sliceBricks(-1e30, 0, 0, 1e30, 10, 10)", "nil,That box is too big to slice.", 15},
        // Swapped corners slice the same box; -0.5 reaches the cell -1.
        {"sliceBricks(5.9, 3.9, 9.9, -0.5, 0, 0)", "11,4", 0},
        // Body bricks that meet the box with one cell are taken whole; the far wheels stay.
        {"sliceBricks(0, 0, 0, 1.9, 3.9, 8.9)", "10,2", 3},
        // The one cell (0, 0, 0) holds a wheel and nothing else.
        {"sliceBricks(0, 0, 0, 0.9, 0.9, 0.9)", "nil,A vehicle needs a steering wheel.", 15},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.call);
        reset();
        plantCar();
        log.clear();
        std::string code = std::string("local v, m = ") + c.call +
                           " if v then return v:getNumBricks() .. ',' .. v:getNumWheels() end "
                           "return v == nil and m and 'nil,' .. m or ''";
        lua_settop(L(), 0);
        ASSERT_EQ(luaL_loadstring(L(), code.c_str()), LUA_OK);
        ASSERT_EQ(lua_pcall(L(), 0, 1, 0), LUA_OK) << lua_tostring(L(), -1);
        EXPECT_EQ(std::string(lua_tostring(L(), -1) ? lua_tostring(L(), -1) : "?"), c.results);
        lua_settop(L(), 0);
        EXPECT_EQ(loop->data().bricks->size(), c.bricksLeft);
        auto errors = log.errors();
        EXPECT_EQ(errors.empty() ? "" : errors.back(), std::string(c.error));
    }
}

// With forward held past the top speed, the driver is told once, and again only more than five
// seconds later; the script's own driving leaves the player's vehicle alone.
TEST_F(VehiclePlayers, TheDriverIsToldOfTheTopSpeedAtMostEveryFiveSeconds) {
    // In the clock's first second: a vehicle whose driver was never told is due a notice.
    double nowMs = 100;
    simulation::ScopedSimulationClock clock([&] { return nowMs; });
    auto car = buildCar();
    ASSERT_NE(car, nullptr);
    ASSERT_TRUE(Bot::waitUntil([&] { return !player->controllers.empty() && player->controllers[0].target.lock(); }));
    ASSERT_TRUE(vehicles::enterVehicle(*player, car, -1, false));
    ASSERT_EQ(car->driverClient.lock().get(), player);
    loop->data().vehicles->pushLua(L(), car);
    lua_setglobal(L(), "v");

    std::string const notice = print("You have reached this vehicle's max speed!", 3000, 1, 1, 1);
    // One tick at the time given, the car going 201 studs a second along its forward axis.
    auto driveAt = [&](double ms, bool forward) {
        nowMs = ms;
        player->controllers[0].forward = forward;
        car->getBody()->setLinearVelocity(btVector3(0, 0, 201) * (car->forwardAxis.z < 0 ? -1.0f : 1.0f));
        size_t before = bot->received(network::JoinedClient::centerPrintPacketType).size();
        tick();
        return printsAfter(before);
    };
    EXPECT_EQ(driveAt(100, true), std::vector<std::string>{notice});
    EXPECT_TRUE(driveAt(200, true).empty());
    EXPECT_TRUE(driveAt(5100, true).empty());
    EXPECT_EQ(driveAt(5101, true), std::vector<std::string>{notice});
    // Across the 32-bit wrap of the clock the five seconds still count.
    EXPECT_EQ(driveAt(4294967295.0 - 1000, true), std::vector<std::string>{notice});
    EXPECT_TRUE(driveAt(4294967296.0 + 3000, true).empty());
    EXPECT_EQ(driveAt(4294967296.0 + 4001, true), std::vector<std::string>{notice});

    // Scripts cannot drive a vehicle a player drives; their arguments are checked first.
    log.clear();
    run("v:drive(true)");
    EXPECT_EQ(log.errors(), std::vector<std::string>{"That vehicle has a driver, whose own keys drive it"});
    EXPECT_EQ(results("v:isDriving()"), "false");
    log.clear();
    run("v:drive(true, true, true, true, true, true)");
    EXPECT_EQ(log.errors(),
              std::vector<std::string>{"Expected 0 to 5 arguments vehicle:drive(forward,backward,left,right,brake)"});
    vehicles::exitVehicle(*player, false);
    run("v:drive()");
    EXPECT_EQ(results("v:isDriving()"), "true");
}

// Wheels under water lift a vehicle that does not float: with every wheel's rest point 3.625 studs
// under a calm surface (depth 5.625 of 9, times 1.6) the lift is the vehicle's weight. The forces
// are read as the physics step's first substep sees them, less the gravity Bullet added.
TEST_F(VehiclePlayers, WheelsDeepInWaterLiftTheVehiclesWeight) {
    auto car = buildCar();
    ASSERT_NE(car, nullptr);
    btRigidBody* body = car->getBody();
    ASSERT_EQ(car->wheels.size(), 4u);
    float restY = car->getWheelRestPoint(0).y;
    for (int wheel = 1; wheel < 4; wheel++)
        ASSERT_NEAR(car->getWheelRestPoint(wheel).y, restY, 1e-5f) << wheel;
    auto& data = loop->data();
    data.hasWater = true;
    data.waterLevel = restY + 3.625f;
    data.windStrength = 0;
    std::optional<btVector3> lift;
    auto previous = data.world->beforeSubstep;
    data.world->beforeSubstep = [&](float seconds) {
        if (!lift)
            lift = body->getTotalForce() - body->getGravity() / body->getInvMass();
        if (previous)
            previous(seconds);
    };
    tick();
    data.world->beforeSubstep = previous;
    ASSERT_TRUE(lift);
    float weight = body->getGravity().length() / body->getInvMass();
    EXPECT_NEAR(lift->y(), weight, 1e-4f * weight);
    EXPECT_NEAR(lift->x(), 0.0f, 1e-4f * weight);
    EXPECT_NEAR(lift->z(), 0.0f, 1e-4f * weight);

    // Twice as deep gives no more (the depth counts up to 9), and with the water off nothing.
    for (auto [level, hasWater, expected] : {std::tuple{restY + 20.0f, true, 1.6f * weight},
                                             std::tuple{restY + 20.0f, false, 0.0f}}) {
        data.waterLevel = level;
        data.hasWater = hasWater;
        lift.reset();
        data.world->beforeSubstep = [&](float seconds) {
            if (!lift)
                lift = body->getTotalForce() - body->getGravity() / body->getInvMass();
            if (previous)
                previous(seconds);
        };
        body->activate(true);
        tick();
        data.world->beforeSubstep = previous;
        ASSERT_TRUE(lift);
        EXPECT_NEAR(lift->y(), expected, 1e-4f * weight) << level << hasWater;
    }
    data.hasWater = false;
}

// A driver whose controller was turned to another body is put out of the vehicle by the next
// tick, as a player leaving it is.
TEST_F(VehiclePlayers, ADriverSteeringAnotherBodyIsPutOut) {
    auto car = buildCar();
    ASSERT_NE(car, nullptr);
    ASSERT_TRUE(Bot::waitUntil([&] { return !player->controllers.empty() && player->controllers[0].target.lock(); }));
    ASSERT_TRUE(vehicles::enterVehicle(*player, car, -1, false));
    run("exits = 0 function onExit(c, v, s) exits = exits + 1 return c, v, s end "
        "registerEventListener('ClientExitVehicle', 'onExit') "
        "other = createDynamic(figure, 40, 10, 40)");
    tick();
    EXPECT_EQ(car->driverClient.lock().get(), player);
    player->controllers[0].target = dynamicNamed("other");
    tick();
    EXPECT_EQ(car->driverId, -1);
    EXPECT_TRUE(car->driverClient.expired());
    EXPECT_TRUE(player->vehicle.expired());
    EXPECT_EQ(results("exits"), "1");
    run("unregisterEventListener('ClientExitVehicle', 'onExit')");
}

// Bricks a player loads are that player's, each on its undo list; a "ClientLoadVehicle" listener
// answering nil as the count refuses without a word, one raising an error too.
TEST_F(VehiclePlayers, APlayersLoadedBricksAreItsOwnAndScriptsMayRefuseThem) {
    plantCar();
    std::string message;
    auto car = vehicles::sliceVehicle(nullptr, {-10, 0, -10}, {10, 20, 10}, message);
    ASSERT_NE(car, nullptr) << message;
    std::string bytes = vehicles::makeVehicleSaveFile(*car);
    ASSERT_EQ(loop->data().bricks->size(), 0u);

    struct Case {
        char const* listener;
        bool loaded;
        char const* message;
    };
    for (Case c : {Case{"return c, nil, v", false, ""}, Case{"error('no')", false, ""},
                   Case{"return c, n, v", true, "Loaded 15 bricks."}}) {
        SCOPED_TRACE(c.listener);
        loop->data().bricks->clear();
        player->plantedBricks.clear();
        run(std::string("function onLoad(c, n, v) ") + c.listener +
            " end registerEventListener('ClientLoadVehicle', 'onLoad')");
        EXPECT_EQ(vehicles::loadVehicleSave(player, bytes, {30, 0, 30}, false, message, nullptr), c.loaded);
        EXPECT_EQ(message, c.message);
        EXPECT_EQ(loop->data().bricks->size(), c.loaded ? 15u : 0u);
        EXPECT_EQ(player->plantedBricks.size(), c.loaded ? 15u : 0u);
        for (auto const& brick : loop->data().bricks->getBricks())
            EXPECT_EQ(brick->owner, static_cast<int32_t>(player->client->netId));
        run("unregisterEventListener('ClientLoadVehicle', 'onLoad')");
    }
}

} // namespace
} // namespace qvl::lua::test
