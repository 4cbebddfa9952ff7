// A joined player's vehicles on a server loop in process: slicing planted bricks into a vehicle by
// request (box limits, wait, messages) and by script, and the driving tick.
#include <climits>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <enet/enet.h>
#include <gtest/gtest.h>

#include "../vehicles/VehiclePartTypes.h"
#include "SceneObjectSupport.h"
#include "core/ByteReader.h"
#include "core/ProtocolIds.h"
#include "network/JoinedClient.h"
#include "network/Server.h"
#include "network/SoundMessages.h"
#include "server/ClientData.h"
#include "server/LoopServer.h"
#include "server/PlayerToggles.h"
#include "server/VehicleOperations.h"
#include "server/VehicleSeats.h"
#include "server/VehicleSlicing.h"
#include "simulation/BulletGlm.h"
#include "simulation/SimClock.h"
#include "vehicles/Vehicle.h"

namespace qvl::lua::test {
namespace {

using bot::Bot;

class VehiclePlayers : public SceneObjects {
protected:
    void SetUp() override {
        // Every player gets a body it controls, in `body`.
        startWith(figureForEveryPlayer);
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
        writer.writeU8(wireId(RequestId::sliceRequest));
        for (int32_t corner : corners)
            writer.writeI32(corner);
        ENetPacket* packet = enet_packet_create(writer.data().data(), writer.size(), 0);
        size_t before = bot->received(network::JoinedClient::centerPrintPacketType).size();
        server::sliceRequest(player->client.get(), nullptr, packet, &loop->data());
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
    // The car of plantCar built by a script, 10 plates up, without planting it, with passenger
    // seats behind the steering wheel.
    std::shared_ptr<vehicles::Vehicle> buildCar(int passengerSeats = 0) {
        std::string message;
        auto car = server::buildVehicle(&loop->data(), nullptr, parts->smallCar(passengerSeats), message, {});
        EXPECT_NE(car, nullptr) << message;
        return car;
    }
    // Runs `adjust` in every tick as the named stretch of the tick starts ("step": before the
    // physics step; "vehiclesAfterStep": right before the pass after it, so that the pass sees
    // exactly what the test set); empty stops it.
    void atZone(char const* name, std::function<void()> adjust) {
        if (!adjust) {
            loop->tickZone = {};
            return;
        }
        loop->tickZone = [name, adjust](char const* zone, bool starting) {
            if (starting && std::string_view(zone) == name)
                adjust();
        };
    }
    void beforeAfterStep(std::function<void()> adjust) { atZone("vehiclesAfterStep", std::move(adjust)); }
    // The one-shot sounds the bot heard, as (name, position); the server's throttle towards the
    // bot is opened first, since a one-shot that ENet drops never comes.
    void hearEverything() {
        ASSERT_EQ(loop->endpoint()->getNumClients(), 1u);
        _ENetPeer* peer = loop->endpoint()->getClientByIndex(0)->peer;
        ASSERT_NE(peer, nullptr);
        enet_peer_throttle_configure(peer, ENET_PEER_PACKET_THROTTLE_INTERVAL, ENET_PEER_PACKET_THROTTLE_ACCELERATION,
                                     0);
        peer->packetThrottle = ENET_PEER_PACKET_THROTTLE_SCALE;
    }
    // The one-shots the bot heard, in order.
    std::vector<network::OneShotSoundMessage> oneShots() {
        std::vector<network::OneShotSoundMessage> sounds;
        for (auto const& event : bot->received(wireId(ServerPacketId::oneShotSound))) {
            ByteReader in(event.bytes.data(), event.bytes.size());
            EXPECT_TRUE(sounds.emplace_back().read(in));
        }
        return sounds;
    }
    std::string nameOf(network::OneShotSoundMessage const& sound) {
        return loop->data().registeredSounds.at(sound.soundType).name;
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
        {"the largest box",
         {0, 0, 0, 64, 160, 64},
         true,
         {print("Right click the vehicle to drive it.", 3000, 1, 1, 1)},
         1,
         0},
        {"one stud too wide", {0, 0, 0, 65, 1, 1}, true, {tooBig}, 0, 15},
        {"one plate too tall", {0, 0, 0, 1, 161, 1}, true, {tooBig}, 0, 15},
        {"x2 equal to x1", {0, 0, 0, 0, 10, 10}, true, {}, 0, 15},
        {"x2 at the bottom of the range", {0, 0, 0, INT_MIN, 10, 10}, true, {}, 0, 15},
        {"z2 at the bottom of the range", {0, 0, INT_MIN, 10, 10, INT_MIN}, true, {}, 0, 15},
        {"no bricks",
         {100, 0, 100, 110, 10, 110},
         true,
         {print("There are no bricks in that box.", 4000, 1, 0.4f, 0.4f)},
         0,
         15},
        // The vehicle is refused before any planted brick goes.
        {"no steering wheel",
         {0, 0, 0, 10, 10, 10},
         false,
         {print("A vehicle needs a steering wheel.", 4000, 1, 0.4f, 0.4f)},
         0,
         14},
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
        {"ClientSliceBricks",
         "getBrickAt(1, 2, 5):remove() return c, n",
         false,
         {print("Some of those bricks were removed.", 4000, 1, 0.4f, 0.4f)},
         0,
         14},
        {"ClientSliceBricks",
         "return c, n",
         true,
         {print("Building is locked right now.", 4000, 1, 0.4f, 0.4f)},
         0,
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
        // Swapped corners slice the same box; -0.5 reaches the cell -1, and only that cell, which
        // is empty (cut towards zero it would be the wheel's cell 0).
        {"sliceBricks(5.9, 3.9, 9.9, -0.5, 0, 0)", "11,4", 0},
        {"sliceBricks(-0.5, 0, 0, -0.5, 0.9, 0.9)", "nil,There are no bricks in that box.", 15},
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
    ASSERT_TRUE(server::enterVehicle(&loop->data(), *player, car, -1, false));
    ASSERT_EQ(car->driverClient.lock().get(), player);
    lua::pushObject(L(), *loop->data().vehicles, car);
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
    server::exitVehicle(&loop->data(), *player, false);
    run("v:drive()");
    EXPECT_EQ(results("v:isDriving()"), "true");
    // Driven by the script with every input false: its wheels are let go, not parked.
    tick();
    EXPECT_TRUE(car->driven);
    for (int index = 0; index < car->raycastVehicle->getNumWheels(); index++)
        EXPECT_EQ(car->raycastVehicle->getWheelInfo(index).m_brake, 0.0f) << index;
    run("v:stopDriving()");
    tick();
    EXPECT_FALSE(car->driven);
    EXPECT_EQ(car->raycastVehicle->getWheelInfo(0).m_brake, car->wheels[0].brakeForce) << "parked";
}

// A driver's movement request drives the vehicle: bits 1 to 5 are forward, backward, left, right
// and brake (the jump key); the jet and crawl bits drive nothing.
TEST_F(VehiclePlayers, TheDriversMovementBitsBecomeTheVehiclesInputs) {
    auto car = buildCar();
    ASSERT_NE(car, nullptr);
    ASSERT_TRUE(Bot::waitUntil([&] { return !player->controllers.empty() && player->controllers[0].target.lock(); }));
    ASSERT_TRUE(Bot::waitUntil([&] { return bot->controlledBody().has_value(); }));
    ASSERT_TRUE(server::enterVehicle(&loop->data(), *player, car, -1, false));
    using Inputs = std::tuple<int, int, int, int, int>;
    auto inputs = [&] {
        auto const& input = car->driverInput;
        return Inputs{input.forward != 0, input.backward != 0, input.left != 0, input.right != 0, input.brake != 0};
    };
    struct Case {
        uint8_t bits;
        Inputs expected;
    };
    for (Case const& c :
         {Case{1 << 1, {1, 0, 0, 0, 0}}, Case{1 << 2, {0, 1, 0, 0, 0}}, Case{1 << 3, {0, 0, 1, 0, 0}},
          Case{1 << 4, {0, 0, 0, 1, 0}}, Case{1 << 5, {0, 0, 0, 0, 1}},
          Case{(1 << 1) | (1 << 3) | (1 << 5), {1, 0, 1, 0, 1}}, Case{(1 << 6) | (1 << 7), {0, 0, 0, 0, 0}}}) {
        bot->move(c.bits);
        // Waited for through the ticks the bot's idle call runs: each tick rebuilds the inputs.
        EXPECT_TRUE(Bot::waitUntil([&] {
            return player->controllers[0].forward == ((c.bits >> 1) & 1) && inputs() == c.expected && car->driven;
        })) << int(c.bits)
            << " gave " << std::get<0>(inputs()) << std::get<1>(inputs()) << std::get<2>(inputs())
            << std::get<3>(inputs()) << std::get<4>(inputs());
    }
    bot->stopMoving();
    server::exitVehicle(&loop->data(), *player, false);
}

// The seat methods of scripts, on two cars without passenger seats (v and w), the player as c
// and its body as body.
TEST_F(VehiclePlayers, ScriptSeatMethodsCheckTheirArgumentsAndSeats) {
    ASSERT_TRUE(Bot::waitUntil([&] { return !player->controllers.empty() && player->controllers[0].target.lock(); }));
    char const* cantDrive = "That dynamic can't drive: it's an item or a projectile, or it isn't standing in the world";
    std::vector<Snippet> const snippets = {
        {"", "v:getNumSeats(), c:getVehicle()", "0,nil"},
        {"", "v:getPassenger(0)", "", "Seat out of range in vehicle:getPassenger(seat)"},
        {"", "c:enterVehicle(v, 33), c:enterVehicle(v, -1), c:getVehicle()", "false,false,nil"},
        {"", "c:enterVehicle(v, 2.5)", "", "Expected client:enterVehicle(vehicle[, seat])"},
        {"", "c:enterVehicle(v), rawequal(v:getDriver(), c), select(2, c:getVehicle())", "true,true,nil"},
        {"c:enterVehicle(v) v:clearDriver()", "rawequal(v:getDriver(), c)", "true",
         "Nothing Lua sat there is driving that vehicle"},
        {"c:enterVehicle(v) v:ejectDriver()", "c:getVehicle(), v:getDriver()", "nil,nil"},
        {"", "v:setDriver(body)", "", "That dynamic is controlled by a client, use client:enterVehicle instead"},
        {"d = createDynamic(figure, 30, 10, 30) v:setDriver(d)", "v:setDriver(createDynamic(figure, 40, 10, 40))", "",
         "That vehicle already has a driver"},
        // Ejecting leaves a script driver seated (out of the world); clearing lets it out.
        {"d = createDynamic(figure, 30, 10, 30) v:setDriver(d) v:ejectDriver()", "w:setDriver(d)", "", cantDrive},
        {"d = createDynamic(figure, 30, 10, 30) v:setDriver(d) v:clearDriver()", "w:setDriver(d)", ""},
        {"", "v:setDriver(createItem(newItemType('box', 'Assets/cube/cube.txt', 1, 1, 1), 30, 10, 30))", "", cantDrive},
        {"", "v:setDriver(addProjectile(figure, 30, 10, 30, 0, 0, 0))", "", cantDrive},
        {"v:destroy(1)", "getNumVehicles()", "2", "Expected no arguments vehicle:destroy()"},
        {"clearAllVehicles() clearAllVehicles()", "getNumVehicles()", "0"},
    };
    runSnippets(snippets, "c = getClientIdx(0)", [&] {
        if (!player->vehicle.expired())
            server::exitVehicle(&loop->data(), *player, false);
        loop->data().vehicles->clear();
        for (char const* name : {"v", "w"}) {
            auto car = buildCar();
            ASSERT_NE(car, nullptr);
            lua::pushObject(L(), *loop->data().vehicles, car);
            lua_setglobal(L(), name);
        }
    });
}

// "ClientEnterVehicle" decides a player's getting in: a listener returning nothing or raising an
// error keeps the player out, one returning its three arguments lets the player in, one
// destroying the vehicle leaves the player unseated by the second round of checks.
TEST_F(VehiclePlayers, EnterListenersDecideWhetherThePlayerSits) {
    ASSERT_TRUE(Bot::waitUntil([&] { return !player->controllers.empty() && player->controllers[0].target.lock(); }));
    struct Case {
        char const* listener;
        bool seated;
    } const cases[] = {
        {"function onEnter(c, v, s) end", false},
        {"function onEnter(c, v, s) error('no way in') end", false},
        {"function onEnter(c, v, s) return c, nil, s end", false},
        {"function onEnter(c, v, s) return c, v, s end", true},
        {"function onEnter(c, v, s) v:destroy() return c, v, s end", false},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.listener);
        auto car = buildCar();
        ASSERT_NE(car, nullptr);
        run(std::string(c.listener) + " registerEventListener('ClientEnterVehicle', 'onEnter')");
        EXPECT_EQ(server::enterVehicle(&loop->data(), *player, car, -1, true), c.seated);
        EXPECT_EQ(player->vehicle.lock() == car, c.seated);
        EXPECT_EQ(car->driverId != -1, c.seated);
        EXPECT_EQ(player->controllers[0].target.lock()->isInWorld(), !c.seated);
        run("unregisterEventListener('ClientEnterVehicle', 'onEnter')");
        server::exitVehicle(&loop->data(), *player, false);
        loop->data().vehicles->clear();
    }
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
    for (auto [level, hasWater, expected] :
         {std::tuple{restY + 20.0f, true, 1.6f * weight}, std::tuple{restY + 20.0f, false, 0.0f}}) {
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
    ASSERT_TRUE(server::enterVehicle(&loop->data(), *player, car, -1, false));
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
    auto car = server::sliceVehicle(&loop->data(), nullptr, {-10, 0, -10}, {10, 20, 10}, message);
    ASSERT_NE(car, nullptr) << message;
    std::string bytes = server::makeVehicleSaveFile(&loop->data(), *car);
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
        EXPECT_EQ(server::loadVehicleSave(&loop->data(), player, bytes, {30, 0, 30}, false, message, nullptr),
                  c.loaded);
        EXPECT_EQ(message, c.message);
        EXPECT_EQ(loop->data().bricks->size(), c.loaded ? 15u : 0u);
        EXPECT_EQ(player->plantedBricks.size(), c.loaded ? 15u : 0u);
        for (auto const& brick : loop->data().bricks->getBricks())
            EXPECT_EQ(brick->owner, static_cast<int32_t>(player->client->netId));
        run("unregisterEventListener('ClientLoadVehicle', 'onLoad')");
    }
}

// After the physics step a vehicle that ran away is removed with the first reason that holds, in
// the order position, speed, spin, distance; each state is set right before that pass.
TEST_F(VehiclePlayers, RunawayVehiclesAreRemovedWithTheirReason) {
    float const far = std::nextafter(10000.0f, 20000.0f);
    float const fast = std::nextafter(1000.0f, 2000.0f);
    float const nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        btVector3 origin, velocity, spin;
        char const* reason; // null: it stays
    } const cases[] = {
        {{far, 0, 0}, {0, 0, 0}, {0, 0, 0}, "it went more than 10000 studs from the middle of the world"},
        {{10000, 0, 0}, {0, 0, 0}, {0, 0, 0}, nullptr},
        {{6000, 0, 8000}, {0, 0, 0}, {0, 0, 0}, nullptr},
        {{0, 5, 0}, {fast, 0, 0}, {0, 400, 0}, "it was going faster than 1000 studs a second"},
        {{0, 5, 0}, {1000, 0, 0}, {0, 300, 0}, nullptr},
        {{0, 5, 0}, {0, 0, 0}, {0, 301, 0}, "it was spinning too fast"},
        {{nan, 0, 0}, {2000, 0, 0}, {0, 400, 0}, "its position stopped being a number"},
        {{0, 20000, 0}, {0, 0, 0}, {0, 0, 0}, "it went more than 10000 studs from the middle of the world"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.reason ? c.reason : "stays");
        auto car = buildCar();
        ASSERT_NE(car, nullptr);
        uint32_t id = car->getID();
        std::weak_ptr<vehicles::Vehicle> watched = car;
        car.reset();
        beforeAfterStep([&] {
            auto held = watched.lock();
            ASSERT_NE(held, nullptr);
            btRigidBody* body = held->getBody();
            btTransform transform = body->getWorldTransform();
            transform.setOrigin(c.origin);
            body->setWorldTransform(transform);
            body->setLinearVelocity(c.velocity);
            body->setAngularVelocity(c.spin);
        });
        log.clear();
        tick();
        beforeAfterStep({});
        EXPECT_EQ(loop->data().vehicles->find(id) == nullptr, c.reason != nullptr);
        EXPECT_EQ(watched.expired(), c.reason != nullptr) << "nothing else holds a removed vehicle";
        auto errors = log.errors();
        if (c.reason)
            EXPECT_EQ(errors,
                      std::vector<std::string>{"Removed vehicle " + std::to_string(id) + " because " + c.reason});
        else
            EXPECT_TRUE(errors.empty()) << log.dump();
        loop->data().vehicles->clear();
    }
}

// A driver whose vehicle ran away is told why it went, not left standing where it vanished.
TEST_F(VehiclePlayers, TheDriverOfARemovedVehicleIsToldWhy) {
    auto car = buildCar();
    ASSERT_NE(car, nullptr);
    ASSERT_TRUE(Bot::waitUntil([&] { return !player->controllers.empty() && player->controllers[0].target.lock(); }));
    ASSERT_TRUE(server::enterVehicle(&loop->data(), *player, car, -1, false));
    uint32_t const id = car->getID();
    std::weak_ptr<vehicles::Vehicle> watched = car;
    car.reset();
    beforeAfterStep([&] {
        btRigidBody* body = watched.lock()->getBody();
        btTransform transform = body->getWorldTransform();
        transform.setOrigin(btVector3(10001, 0, 0));
        body->setWorldTransform(transform);
    });
    size_t const before = bot->received(network::JoinedClient::centerPrintPacketType).size();
    tick();
    beforeAfterStep({});
    ASSERT_EQ(loop->data().vehicles->find(id), nullptr);
    EXPECT_EQ(
        printsAfter(before),
        std::vector<std::string>{print(
            "Your vehicle was removed: it went more than 10000 studs from the middle of the world.", 4000, 1, 1, 1)});
}

// Runaways removed in one pass leave none of the other vehicles unsettled: three of five go, and
// the two between them still get their damping set and their driver put on the seat.
TEST_F(VehiclePlayers, ThreeRunawaysInOneTickSkipNoOtherVehicle) {
    std::vector<std::shared_ptr<vehicles::Vehicle>> cars;
    for (int index = 0; index < 5; index++) {
        cars.push_back(buildCar());
        ASSERT_NE(cars.back(), nullptr);
    }
    run("d1 = createDynamic(figure, 30, 10, 30) d3 = createDynamic(figure, 40, 10, 40)");
    for (int index : {1, 3}) {
        lua::pushObject(L(), *loop->data().vehicles, cars[index]);
        lua_setglobal(L(), "v");
        run("v:setDriver(d" + std::to_string(index) + ")");
        ASSERT_NE(cars[index]->driverId, -1);
    }
    std::vector<uint32_t> ids;
    for (auto const& car : cars)
        ids.push_back(car->getID());
    beforeAfterStep([&] {
        for (int index = 0; index < 5; index++) {
            btRigidBody* body = cars[index]->getBody();
            if (index % 2 == 0) {
                btTransform far = body->getWorldTransform();
                far.setOrigin(btVector3(0, 0, 20000 + index));
                body->setWorldTransform(far);
            } else {
                body->setDamping(0.7f, 0.7f);
                dynamicNamed("d" + std::to_string(index))->getBody()->setWorldTransform(btTransform::getIdentity());
            }
        }
    });
    log.clear();
    tick();
    beforeAfterStep({});
    std::vector<std::string> expected;
    for (int index : {4, 2, 0})
        expected.push_back("Removed vehicle " + std::to_string(ids[index]) +
                           " because it went more than 10000 studs from the middle of the world");
    EXPECT_EQ(log.errors(), expected);
    ASSERT_EQ(loop->data().vehicles->objects.size(), 2u);
    for (int index : {1, 3}) {
        SCOPED_TRACE(index);
        auto const& car = cars[index];
        EXPECT_EQ(loop->data().vehicles->find(ids[index]), car);
        EXPECT_FLOAT_EQ(car->getBody()->getLinearDamping(), 0.0f);
        EXPECT_FLOAT_EQ(car->getBody()->getAngularDamping(), car->steering.angularDamping);
        glm::mat4 seat = car->getSeatTransform(false);
        btTransform placed = dynamicNamed("d" + std::to_string(index))->getBody()->getWorldTransform();
        EXPECT_LT(glm::distance(simulation::toGlm(placed.getOrigin()), glm::vec3(seat[3])), 1e-4f);
        glm::quat turn = glm::normalize(glm::quat_cast(glm::mat3(seat)));
        EXPECT_GT(std::fabs(glm::dot(simulation::toGlm(placed.getRotation()), turn)), 0.99999f);
    }
}

// A wheel dips into the water below 1 stud under the surface and leaves it above 2 studs over it,
// splashing ("Splash" and bubbles at the surface above it) at most once every 1000 ms; a car
// that does not float is damped while its centre is under water; with the water off every wheel
// is out and nothing splashes. The water is set against the wheels right before each pass.
TEST_F(VehiclePlayers, WheelsSplashIntoTheWaterAndSunkenCarsAreDamped) {
    run("addParticleType('bubble', {texture = 'Assets/ground/grassAlbedo.png'}) "
        "addEmitterType('playerBubbleEmitter', {particles = 'bubble'})");
    loop->data().registeredSounds.push_back({"Splash", "", false, 0});
    hearEverything();
    double nowMs = 5000;
    simulation::ScopedSimulationClock clock([&] { return nowMs; });
    auto car = buildCar();
    ASSERT_NE(car, nullptr);
    ASSERT_EQ(car->wheels.size(), 4u);
    btRigidBody* body = car->getBody();
    body->setGravity(btVector3(0, 0, 0));
    car->teleport(btVector3(0, 60, 0));
    auto& data = loop->data();
    data.windStrength = 0;
    // Wheel depth under the surface (negative: above it), or the body's centre's when `centre`.
    float depth = 0;
    bool centre = false;
    glm::vec3 surface(0.0f); // above wheel 0 in the last pass
    beforeAfterStep([&] {
        body->setLinearVelocity(btVector3(0, 0, 0));
        body->setAngularVelocity(btVector3(0, 0, 0));
        btVector3 wheel = car->getWheelTransform(0).getOrigin();
        for (int index = 1; index < 4; index++)
            EXPECT_NEAR(car->getWheelTransform(index).getOrigin().y(), wheel.y(), 1e-4f);
        float y = centre ? body->getWorldTransform().getOrigin().y() : wheel.y();
        data.waterLevel = y + depth;
        surface = glm::vec3(wheel.x(), data.waterLevel, wheel.z());
    });
    std::set<uint32_t> seenEmitters;
    // The bubbles spawned by the last tick, where each is.
    auto newBubbles = [&] {
        std::vector<glm::vec3> places;
        for (auto const& emitter : data.emitters->objects)
            if (data.emitterTypes.at(emitter->emitterType).name == "playerBubbleEmitter" &&
                seenEmitters.insert(emitter->getID()).second)
                places.push_back(emitter->getPosition());
        return places;
    };
    struct Step {
        double ms;
        float depth;
        bool water, inWater, splashes;
    } const steps[] = {
        {5000, 0.5f, true, false, false}, // 0.5 under: not in yet
        {5025, 1.5f, true, true, true},   // dips in: the first splash
        {5050, 0.5f, true, true, false},  // bobbing between 0.5 under and 1.5 above keeps it in
        {5075, -1.5f, true, true, false},   {5100, 0.5f, true, true, false},
        {5125, -2.5f, true, false, false},                                   // more than 2 above: out
        {5150, -1.5f, true, false, false},                                   // bobbing keeps it out
        {5175, 0.5f, true, false, false},   {5200, 1.5f, true, true, false}, // in again within 1000 ms: no splash
        {5300, -2.5f, true, false, false},  {6025, 1.5f, true, true, false}, // exactly 1000 ms after the splash: none
        {6025, -2.5f, true, false, false},  {6026, 1.5f, true, true, true},  // 1001 ms after it
        {6027, 1.5f, false, false, false},                                   // the water off clears every bit
        {9000, 20.0f, false, false, false},
    };
    size_t splashEvents = 0;
    for (Step const& step : steps) {
        SCOPED_TRACE(std::to_string(step.ms) + " ms, depth " + std::to_string(step.depth));
        nowMs = step.ms;
        depth = step.depth;
        data.hasWater = step.water;
        tick();
        for (int index = 0; index < 4; index++)
            EXPECT_EQ(car->wheelsInWater[index], step.inWater) << index;
        auto bubbles = newBubbles();
        EXPECT_EQ(bubbles.size(), step.splashes ? 4u : 0u);
        for (glm::vec3 place : bubbles)
            EXPECT_NEAR(place.y, surface.y, 1e-3f);
        if (step.splashes) {
            splashEvents++;
            EXPECT_EQ(car->wheelSplashTimes[0], static_cast<uint32_t>(step.ms));
        }
    }
    // Four wheels, two splashes: each a "Splash" at the surface above a wheel.
    ASSERT_TRUE(Bot::waitUntil([&] { return oneShots().size() >= 4 * splashEvents; })) << bot->dump();
    tick();
    auto sounds = oneShots();
    EXPECT_EQ(sounds.size(), 4 * splashEvents);
    for (auto const& sound : sounds) {
        EXPECT_EQ(nameOf(sound), "Splash");
        EXPECT_EQ(sound.location.kind, network::SoundLocationWire::point);
        EXPECT_GT(sound.location.position.y, 50.0f) << "at the surface above a wheel, not at the player";
    }

    // Damping: a car that does not float, its centre under water or not; one that floats, and
    // the water off, keep its spin damping.
    centre = true;
    struct Damping {
        float depth, buoyancy;
        bool water;
        float linear, angular; // angular < 0: the steering's spin damping
    } const dampings[] = {
        {0.5f, 0, true, 0.3f, 0.2f}, {-0.5f, 0, true, 0, -1}, {0.5f, 0, true, 0.3f, 0.2f},
        {0.5f, 1, true, 0, -1},      {0.5f, 0, false, 0, -1},
    };
    for (Damping const& d : dampings) {
        SCOPED_TRACE(std::to_string(d.depth) + " buoyancy " + std::to_string(d.buoyancy));
        depth = d.depth;
        car->buoyancy = d.buoyancy;
        data.hasWater = d.water;
        tick();
        EXPECT_FLOAT_EQ(body->getLinearDamping(), d.linear);
        EXPECT_FLOAT_EQ(body->getAngularDamping(), d.angular < 0 ? car->steering.angularDamping : d.angular);
    }
    beforeAfterStep({});
    data.hasWater = false;
}

// An idle car is pushed along its length only. Walked into from the side, square to its forward
// axis, it is neither pushed nor parked anew (its wheels keep coasting); walked into from the
// front it coasts and is pushed backward with 6 times its mass until it rolls at 6 studs a
// second; with nobody touching it, it is parked. The push is read as the physics step's first
// substep sees the forces, less gravity.
TEST_F(VehiclePlayers, AnIdleCarIsPushedOnlyAlongItsLength) {
    auto car = buildCar();
    ASSERT_NE(car, nullptr);
    ASSERT_TRUE(Bot::waitUntil([&] { return !player->controlledDynamics.empty(); }));
    auto walker = player->controlledDynamics.front();
    btRigidBody* body = car->getBody();
    // Settled on its wheels (resting on them, its velocity after a step is the suspension's last
    // kick against one substep of gravity, so the place is watched).
    btVector3 was = body->getWorldTransform().getOrigin();
    int still = 0;
    for (int ticks = 0; ticks < 400 && still < 10; ticks++) {
        tick();
        btVector3 now = body->getWorldTransform().getOrigin();
        still = (now - was).length() < 1e-4f ? still + 1 : 0;
        was = now;
    }
    ASSERT_EQ(still, 10) << "settled";
    float mass = 1 / body->getInvMass();
    btVector3 w = body->getWorldTransform().getBasis() * simulation::toBullet(car->forwardAxis);
    btVector3 along = btVector3(w.x(), 0, w.z()).normalized();
    btVector3 side(-along.z(), 0, along.x());

    auto& data = loop->data();
    std::optional<btVector3> push;
    auto previous = data.world->beforeSubstep;
    // Before each substep the walker is put against the car, moving with it: -1 beside it, level
    // with its origin along its length; 1 before its front, level with its origin across it; 0
    // far away. It comes in from outside the boxes' reach until it just presses into the car.
    int place = 0;
    struct Contact : btCollisionWorld::ContactResultCallback {
        float deepest = 0;
        btScalar addSingleResult(btManifoldPoint& point, btCollisionObjectWrapper const*, int, int,
                                 btCollisionObjectWrapper const*, int, int) override {
            deepest = std::min(deepest, point.getDistance());
            return 0;
        }
    };
    auto placeWalker = [&] {
        btVector3 low, high, walkerLow, walkerHigh;
        body->getAabb(low, high);
        walker->getBody()->getAabb(walkerLow, walkerHigh);
        btVector3 reach = (high - low + walkerHigh - walkerLow) * 0.5f;
        btVector3 centre = (low + high) * 0.5f;
        btVector3 origin = body->getWorldTransform().getOrigin();
        btVector3 offset = walker->getPosition() - (walkerLow + walkerHigh) * 0.5f;
        walker->setVelocity(body->getLinearVelocity());
        if (place == 0) {
            walker->setPosition(centre + side * 20 + offset);
            return;
        }
        btVector3 direction = place == -1 ? side : along;
        btVector3 across = place == -1 ? along : side;
        float distance = std::fabs(direction.x()) * reach.x() + std::fabs(direction.z()) * reach.z();
        for (; distance > 0; distance -= 0.01f) {
            btVector3 to = origin.dot(across) * across + (centre.dot(direction) + distance) * direction;
            to.setY(centre.y());
            walker->setPosition(to + offset);
            Contact contact;
            data.world->dynamicsWorld->contactPairTest(walker->getBody(), body, contact);
            if (contact.deepest < -0.02f)
                return;
        }
        ADD_FAILURE() << "the walker never met the car";
    };
    data.world->beforeSubstep = [&](float seconds) {
        if (!push)
            push = body->getTotalForce() - body->getGravity() * mass;
        placeWalker();
        if (previous)
            previous(seconds);
    };
    auto brakes = [&] {
        std::vector<float> values;
        for (int index = 0; index < car->raycastVehicle->getNumWheels(); index++)
            values.push_back(car->raycastVehicle->getWheelInfo(index).m_brake);
        return values;
    };
    std::vector<float> const parked(4, car->wheels[0].brakeForce), coasting(4, 0.0f);
    // The tick that places the walker (whose driving pass still saw the last place), the wheels
    // set coasting, then the tick whose pass sees where the walker is.
    auto walkTo = [&](int where) {
        place = where;
        tick();
        car->coast();
        push.reset();
        tick();
        return push.value_or(btVector3(NAN, NAN, NAN));
    };
    tick();
    ASSERT_EQ(brakes(), parked) << "an idle car nobody touches";

    btVector3 force = walkTo(-1);
    EXPECT_LT(force.length(), 1e-3f * mass) << "beside it";
    EXPECT_EQ(brakes(), coasting) << "not parked anew";
    EXPECT_FALSE(car->driven);

    force = walkTo(1);
    EXPECT_EQ(brakes(), coasting);
    EXPECT_NEAR(force.dot(-along), 6 * mass, 1e-3f * mass) << "backward, from the front";
    EXPECT_LT((force - force.dot(along) * along).length(), 1e-2f * mass);
    // Pushed on, it rolls backward up to 6 studs a second: no push once the tick starts at 6.
    float fastest = 0;
    int unpushed = 0;
    for (int ticks = 0; ticks < 80; ticks++) {
        float speed = body->getLinearVelocity().dot(-along);
        push.reset();
        tick();
        ASSERT_TRUE(push);
        EXPECT_NEAR(push->length(), speed < 6 ? 6 * mass : 0, 1e-2f * mass) << "at " << speed << " studs a second";
        unpushed += speed >= 6;
        fastest = std::max(fastest, speed);
    }
    EXPECT_GT(unpushed, 0);

    walkTo(0);
    EXPECT_EQ(brakes(), parked) << "stepped away";
    data.world->beforeSubstep = previous;
}

// Request 28 moves a seated player to the next free seat: the driver past the taken seat 0 to
// seat 1, from there to the free driver's seat; with every other seat taken the player stays and
// is told so for 2000 ms, as in a vehicle without passenger seats. A "ClientEnterVehicle"
// listener returning nil as the vehicle refuses the change. (Seat 0's other occupant is
// pretended, so each request is made right after it is set.)
TEST_F(VehiclePlayers, SeatCyclingMovesToTheNextFreeSeatOrSaysWhyNot) {
    ASSERT_TRUE(Bot::waitUntil([&] { return !player->controllers.empty() && player->controllers[0].target.lock(); }));
    int32_t const body = static_cast<int32_t>(player->controllers[0].target.lock()->getID());
    auto car = buildCar(2);
    ASSERT_NE(car, nullptr);
    ASSERT_EQ(car->seats.size(), 2u);
    ASSERT_TRUE(server::enterVehicle(&loop->data(), *player, car, -1, false));
    // Request 28 with seat 0 (and `alsoTaken`, when not -1) held by another; the prints it got.
    auto cycle = [&](int alsoTaken = -1) {
        car->seats[0].occupantId = 9999;
        if (alsoTaken >= 0)
            car->seats[static_cast<size_t>(alsoTaken)].occupantId = 9998;
        size_t before = bot->received(network::JoinedClient::centerPrintPacketType).size();
        uint8_t const request = 28;
        ENetPacket* packet = enet_packet_create(&request, 1, 0);
        server::seatCycleRequest(player->client.get(), nullptr, packet, &loop->data());
        enet_packet_destroy(packet);
        int seat = player->seat;
        auto prints = printsAfter(before);
        EXPECT_EQ(player->seat, seat) << "the ticks of the wait moved nobody";
        return prints;
    };
    EXPECT_TRUE(cycle().empty());
    EXPECT_EQ(player->seat, 1);
    EXPECT_EQ(car->seats[1].occupantId, body);
    EXPECT_EQ(car->driverId, -1);
    EXPECT_TRUE(cycle().empty());
    EXPECT_EQ(player->seat, -1);
    EXPECT_EQ(car->driverId, body);
    EXPECT_EQ(car->seats[1].occupantId, -1);
    std::string const taken = print("Every other seat on this vehicle is taken.", 2000, 1, 1, 1);
    EXPECT_EQ(cycle(1), std::vector<std::string>{taken});
    EXPECT_EQ(player->seat, -1);
    EXPECT_EQ(car->driverId, body);

    run("function onEnter(c, v, s) return c, nil, s end registerEventListener('ClientEnterVehicle', 'onEnter')");
    EXPECT_TRUE(cycle().empty());
    EXPECT_EQ(player->seat, -1) << "refused";
    EXPECT_EQ(car->driverId, body);
    run("unregisterEventListener('ClientEnterVehicle', 'onEnter')");

    server::exitVehicle(&loop->data(), *player, false);
    auto bare = buildCar();
    ASSERT_NE(bare, nullptr);
    ASSERT_TRUE(server::enterVehicle(&loop->data(), *player, bare, -1, false));
    car = bare;
    car->seats.clear();
    size_t before = bot->received(network::JoinedClient::centerPrintPacketType).size();
    uint8_t const request = 28;
    ENetPacket* packet = enet_packet_create(&request, 1, 0);
    server::seatCycleRequest(player->client.get(), nullptr, packet, &loop->data());
    enet_packet_destroy(packet);
    EXPECT_EQ(printsAfter(before), std::vector<std::string>{print("This vehicle has no other seats.", 2000, 1, 1, 1)});
    EXPECT_EQ(player->seat, -1);
    server::exitVehicle(&loop->data(), *player, false);
}

// Getting out of a vehicle whose driver's body was deleted empties the seat, tells every player
// (packet 35 without a driver) and plays "PlayerMount" on the vehicle; no body is put anywhere.
TEST_F(VehiclePlayers, GettingOutWithoutABodyStillTellsEveryoneAndSoundsOnTheVehicle) {
    loop->data().registeredSounds.push_back({"PlayerMount", "", false, 0});
    hearEverything();
    ASSERT_TRUE(Bot::waitUntil([&] { return !player->controllers.empty() && player->controllers[0].target.lock(); }));
    auto car = buildCar();
    ASSERT_NE(car, nullptr);
    ASSERT_TRUE(server::enterVehicle(&loop->data(), *player, car, -1, false));
    ASSERT_TRUE(Bot::waitUntil(
        [&] { return bot->received(wireId(ServerPacketId::vehicleDriver)).size() == 1 && oneShots().size() == 1; }));
    auto seated = player->controllers[0].target.lock();
    loop->data().dynamics->destroy(seated);
    size_t bodies = loop->data().dynamics->objects.size();
    server::exitVehicle(&loop->data(), *player, false);
    EXPECT_EQ(car->driverId, -1);
    EXPECT_TRUE(player->vehicle.expired());
    EXPECT_EQ(loop->data().dynamics->objects.size(), bodies);
    ASSERT_TRUE(Bot::waitUntil(
        [&] { return bot->received(wireId(ServerPacketId::vehicleDriver)).size() == 2 && oneShots().size() == 2; }));
    EXPECT_EQ(bot->received(wireId(ServerPacketId::vehicleDriver)).back().bytes, car->makeDriverPacket());
    EXPECT_EQ(car->makeDriverPacket().substr(5, 4), std::string(4, '\xff'));
    auto sound = oneShots().back();
    EXPECT_EQ(nameOf(sound), "PlayerMount");
    EXPECT_EQ(sound.location.kind, network::SoundLocationWire::vehicle);
    EXPECT_EQ(sound.location.objectId, car->getID());
}

} // namespace
} // namespace qvl::lua::test
