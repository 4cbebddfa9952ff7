// A car on the real dedicated server, driven by a test bot: the start script loads it from a
// vehicle file and plants a second copy as bricks; Ann gets in with a use click, drives it with her
// movement requests and gets out, slices the planted copy into a vehicle, saves the car from the
// eval console and sends it past the edge of the world.
// Ann's and Bob's copies of the world see it all.
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/ProtocolIds.h"
#include "server/DedicatedServerTestSupport.h"
#include "simulation/SimClock.h"
#include "support/LogCapture.h"
#include "support/Messages.h"
#include "vehicles/Vehicle.h"

namespace qvl::server::e2e {
namespace {

using bot::Bot;
using bot::BotEvent;

constexpr char const* vehicleDrivePassword = "correct horse";

constexpr char const* carScript = R"(
box = newDynamicType("box", "Assets/cube/cube.txt", 1, 2, 1)
placed = 0
function onJoin(client)
    local body = createDynamic(box, -12, 1, placed * 8)
    placed = placed + 1
    client:setDefaultController(body)
    client:giveControl(body)
    return client
end
registerEventListener("ClientJoin", "onJoin")
function onClick(client, ...)
    info("A click reached the scripts")
    return client, ...
end
registerEventListener("ClientClick", "onClick")
loadVehicleFile("car", 0, 0, 0)
local loaded, message = loadVehicleFile("car", 40, 0, 0, true)
info("As bricks: " .. tostring(loaded) .. " " .. tostring(message))
)";

std::string le32(uint32_t value) {
    std::string out;
    for (int index = 0; index < 4; index++)
        out += static_cast<char>((value >> (8 * index)) & 0xFF);
    return out;
}

// Packet 14 as the server writes it: time, colour, then the text.
std::string centerPrint(std::string const& text, uint32_t ms, float r, float g, float b) {
    std::string packet = qvl::test::message(RequestId::wrenchRequest);
    packet += le32(ms);
    for (float part : {r, g, b}) {
        uint32_t bits;
        std::memcpy(&bits, &part, 4);
        packet += le32(bits);
    }
    return packet + static_cast<char>(text.size()) + text;
}

bool isVehicleCreation(BotEvent const& event, uint32_t id) {
    return event.size() >= 3 + 233 && event.u8(1) == 7 && event.u32(3) == id;
}

TEST(DedicatedVehicles, ABotDrivesACarFromAVehicleFile) {
    test::DedicatedServerOptions options;
    options.startScript = carScript;
    options.files["Saves/Vehicles/car.qvl"] = test::readFile(test::ourDataDir() / "saves" / "vehicle_shipped_car.qvl");
    options.settings = {{"hosting/useevalpassword", true}, {"hosting/evalpassword", std::string(vehicleDrivePassword)}};
    test::DedicatedServer server(options);
    expectRunning(server, server.start());
    EXPECT_TRUE(server.logHas("Lua made vehicle 0 out of 12 bricks and 4 wheels"));
    EXPECT_TRUE(server.logHas("As bricks: true Loaded 16 bricks."));

    auto ann = joinedBot(server, "Ann");
    auto bob = joinedBot(server, "Bob");
    ASSERT_FALSE(HasFailure());
    std::vector<Bot*> both = {ann.get(), bob.get()};

    // Each copy gets the car's creation record and, after its request 2, its 12 bricks.
    for (Bot* player : both) {
        auto creation = player->waitForAnywhere(wireId(ServerPacketId::addSimObjects),
                                                [](BotEvent const& event) { return isVehicleCreation(event, 0); });
        ASSERT_TRUE(creation) << player->dump();
        EXPECT_EQ(creation->size(), 3u + 233u);
        auto bricks = player->waitForAnywhere(wireId(ServerPacketId::vehicleBricks),
                                              [](BotEvent const& event) { return event.u32(1) == 0; });
        ASSERT_TRUE(bricks) << player->dump();
        EXPECT_EQ(bricks->size(), 285u);
        ASSERT_TRUE(Bot::waitUntil([&] {
            auto copy = copiedVehicle(*player, 0);
            return copy && copy->bricks.size() == 12 && copy->getBody();
        })) << player->dump();
        auto copy = copiedVehicle(*player, 0);
        EXPECT_EQ(copy->brickCount, 12u);
        EXPECT_TRUE(copy->getBody()->isKinematicObject());
    }
    ASSERT_TRUE(Bot::waitUntil([&] { return ann->controlledBody().has_value(); })) << ann->dump();
    uint32_t annBody = *ann->controlledBody();
    auto car = copiedVehicle(*ann, 0);
    auto bobsCar = copiedVehicle(*bob, 0);

    // The car settles on its wheels and falls asleep before Ann gets in: a sleeping body reads no
    // velocity at all, and its updates then come only every second and a half, so her copies must
    // follow it at once when it wakes however old their last snapshot is.
    auto speed = [](vehicles::Vehicle const& copy) { return glm::length(copy.netVelocity); };
    // A driven car held still on its wheels stays awake and still reads one substep of gravity
    // upwards between steps: while Ann sits in it, standing still is read along the ground.
    auto groundSpeed = [](vehicles::Vehicle const& copy) { return std::hypot(copy.netVelocity.x, copy.netVelocity.z); };
    auto asleep = [&](vehicles::Vehicle const& copy) { return speed(copy) == 0.0f; };
    ASSERT_TRUE(Bot::waitUntil([&] { return asleep(*car) && asleep(*bobsCar); }, std::chrono::seconds(60)))
        << car->netVelocity.x << " " << car->netVelocity.y << " " << car->netVelocity.z;
    for (Bot* player : both)
        player->skipToEnd();
    // Its copies' newest snapshot is then long past.
    ASSERT_TRUE(Bot::waitUntil(
        [&] { return car->interpolator.getSnapshots().back().time < simulation::simulationNow() - 1000; },
        std::chrono::seconds(10)));

    // A use click from above, down onto the car: Ann takes the driver's seat.
    glm::vec3 above = car->drawnPosition + glm::vec3(0, 8, 0);
    ann->click(above, {0, -1, 0}, 0, 2);
    std::string seated = qvl::test::message(ServerPacketId::vehicleDriver) + le32(0) + le32(annBody) +
                         std::string("\x01\xFF\xFF\xFF\xFF", 5);
    for (Bot* player : both) {
        auto driver = player->waitFor(wireId(ServerPacketId::vehicleDriver));
        ASSERT_TRUE(driver) << player->dump();
        EXPECT_EQ(driver->bytes, seated);
    }

    // Forward held: both copies see the car go at least 10 studs along its front.
    glm::vec3 start = car->drawnPosition;
    glm::vec3 bobStart = bobsCar->drawnPosition;
    ann->move(1 << 1);
    auto along = [](vehicles::Vehicle const& copy, glm::vec3 from) {
        return glm::dot(copy.drawnPosition - from, copy.forwardAxis);
    };
    EXPECT_TRUE(Bot::waitUntil([&] { return along(*car, start) >= 10 && along(*bobsCar, bobStart) >= 10; },
                               std::chrono::seconds(120)))
        << along(*car, start) << " " << along(*bobsCar, bobStart);
    // A copy that lagged behind the woken car would see 10 studs only when the records (which
    // carry the server's velocity of the moment) say it goes several times faster.
    EXPECT_LT(speed(*bobsCar), 100.0f) << "the copies fell behind the car";
    // Forward let go. A coasting car keeps rolling (its wheels are let go, not parked), and the
    // brake (the jump key) at full speed stands this short car on its nose: the engine backward
    // slows it first, and the brake stops it once it goes slowly.
    auto forwardSpeed = [](vehicles::Vehicle const& copy) {
        return glm::dot(copy.netVelocity, copy.drawnRotation * copy.forwardAxis);
    };
    ann->move(1 << 2);
    EXPECT_TRUE(Bot::waitUntil([&] { return forwardSpeed(*car) < 2.0f; }, std::chrono::seconds(120)))
        << forwardSpeed(*car);
    ann->move(1 << 5);
    EXPECT_TRUE(Bot::waitUntil([&] { return groundSpeed(*car) < 0.5f && groundSpeed(*bobsCar) < 0.5f; },
                               std::chrono::seconds(120)))
        << groundSpeed(*car);
    // Held until the car rests on its wheels, its pose unchanged for half a second, and both copies
    // draw it where its records put it: a car still rocking would carry the seat away between the
    // server's placing her and the copies' drawing the car a snapshot buffer later.
    std::vector<std::pair<glm::quat, std::chrono::steady_clock::time_point>> still(2);
    auto resting = [&](vehicles::Vehicle const& copy, size_t index) {
        auto now = std::chrono::steady_clock::now();
        if (std::fabs(glm::dot(copy.drawnRotation, still[index].first)) < 0.999999f ||
            glm::distance(copy.drawnPosition, copy.interpolator.getPosition()) >= 0.01f || groundSpeed(copy) >= 0.05f) {
            still[index] = {copy.drawnRotation, now};
            return false;
        }
        return now - still[index].second > std::chrono::milliseconds(500) &&
               std::fabs(glm::dot(copy.drawnRotation, copy.interpolator.getRotation())) > 0.99999f;
    };
    EXPECT_TRUE(Bot::waitUntil([&] { return resting(*car, 0) && resting(*bobsCar, 1); }, std::chrono::seconds(120)));
    EXPECT_GT((car->drawnRotation * glm::vec3(0, 1, 0)).y, 0.9f) << "the car stands on its wheels";

    // A second use click gets her out, above the driver's seat: each copy takes the place the
    // server gave her body at once (its first record after the seat carries the teleport mark).
    ASSERT_FALSE(HasFailure());
    std::vector<glm::vec3> exitPoints;
    for (Bot* player : both) {
        player->skipToEnd();
        auto const& copy = *copiedVehicle(*player, 0);
        exitPoints.push_back(glm::vec3(copy.getSeatTransform(true)[3]) + glm::vec3(0, copy.exitHeight, 0));
    }
    std::vector<std::optional<btVector3>> before;
    for (Bot* player : both)
        before.push_back(copiedPosition(*player, annBody));
    ann->click(car->drawnPosition + glm::vec3(0, 8, 0), {0, -1, 0}, 0, 2);
    ann->move(0);
    ann->stopMoving();
    std::string empty = qvl::test::message(ServerPacketId::vehicleDriver) + le32(0) +
                        std::string("\xFF\xFF\xFF\xFF\x01\xFF\xFF\xFF\xFF", 9);
    for (size_t index = 0; index < both.size(); index++) {
        Bot* player = both[index];
        auto driver = player->waitFor(wireId(ServerPacketId::vehicleDriver));
        ASSERT_TRUE(driver) << player->dump();
        EXPECT_EQ(driver->bytes, empty);
        std::optional<btVector3> out;
        ASSERT_TRUE(Bot::waitUntil([&] {
            out = copiedPosition(*player, annBody);
            return out && before[index] && out->distance(*before[index]) > 0.01f;
        }));
        glm::vec3 seat = exitPoints[index];
        EXPECT_LT(glm::distance(glm::vec3(out->x(), out->y(), out->z()), seat), 0.5f)
            << out->x() << " " << out->y() << " " << out->z() << " for " << seat.x << " " << seat.y << " " << seat.z;
    }
    EXPECT_FALSE(server.logHas("A click reached the scripts"));

    // The bricks planted at x = 40 (the car's 6 by 10 studs, 12 plates high, around x 40, z 0):
    // sliced into a new vehicle, their ids leaving every copy without effect.
    for (Bot* player : both)
        player->skipToEnd();
    ann->slice({30, 0, -10}, {50, 20, 10});
    auto made = ann->waitFor(wireId(ServerPacketId::centerPrint));
    ASSERT_TRUE(made) << ann->dump();
    EXPECT_EQ(made->bytes, centerPrint("Right click the vehicle to drive it.", 3000, 1, 1, 1));
    ann->slice({30, 0, -10}, {50, 20, 10});
    auto wait = ann->waitFor(wireId(ServerPacketId::centerPrint));
    ASSERT_TRUE(wait) << ann->dump();
    EXPECT_EQ(wait->bytes, centerPrint("Wait a moment before slicing again.", 2000, 1, 0.4f, 0.4f));
    for (Bot* player : both) {
        auto removed = player->waitForAnywhere(wireId(ServerPacketId::removeBricks),
                                               [](BotEvent const& event) { return event.u16(1) == 16; });
        ASSERT_TRUE(removed) << player->dump();
        EXPECT_EQ(removed->size(), 4u + 16u * 4u);
        EXPECT_EQ(removed->u8(3), 0) << "no effect";
        EXPECT_TRUE(player->waitForAnywhere(wireId(ServerPacketId::addSimObjects), [](BotEvent const& event) {
            return isVehicleCreation(event, 1);
        })) << player->dump();
        EXPECT_EQ(player->bricksHeld(), 0u);
    }

    // From the eval console: the car saved to a file that the inspection tool reads whole...
    ann->evalLogin(vehicleDrivePassword);
    auto login = ann->waitFor(wireId(ServerPacketId::evalLoginResponse));
    ASSERT_TRUE(login) << ann->dump();
    ASSERT_EQ(login->bytes, qvl::test::message(ServerPacketId::evalLoginResponse, bytes({255})));
    ann->eval("getVehicleId(0):saveToFile(\"copy\")");
    std::filesystem::path saved = server.folder() / "Saves/Vehicles/copy.qvl";
    ASSERT_TRUE(Bot::waitUntil([&] { return std::filesystem::exists(saved); })) << server.logLines().size();
    auto inspected = test::runProcess(QVL_INSPECT, {"save", saved.string(), "--types", "none"}, server.folder());
    EXPECT_EQ(inspected.exitStatus, 0) << inspected.output;
    for (char const* line : {"version 6\n", "complete yes\n", "brick count 16\n"})
        EXPECT_NE(inspected.output.find(line), std::string::npos) << line << inspected.output;

    // ...and sent past the edge of the world: removed with the reason logged, gone from every copy.
    ann->eval("getVehicleId(0):setPosition(0, 20000, 0)");
    std::string removal = "Removed vehicle 0 because it went more than 10000 studs from the middle of the world";
    EXPECT_TRUE(Bot::waitUntil([&] { return test::anyLineHas(server.errorLines(), removal); }))
        << server.errorLines().size();
    for (Bot* player : both) {
        EXPECT_TRUE(player->waitForAnywhere(wireId(ServerPacketId::deleteSimObjects))) << player->dump();
        EXPECT_TRUE(Bot::waitUntil([&] { return copiedVehicle(*player, 0) == nullptr; })) << player->dump();
    }

    test::ServerEnd end = server.stop();
    EXPECT_EQ(end.process.exitStatus, 0) << end.dump();
    for (Bot* player : both)
        EXPECT_EQ(player->waitForDisconnect(std::chrono::seconds(5)), std::optional<int>(1001));
    std::vector<std::string> errors;
    for (auto const& line : end.errors)
        if (!line.empty())
            errors.push_back(line);
    ASSERT_EQ(errors.size(), 1u) << end.dump();
    EXPECT_NE(errors[0].find(removal), std::string::npos) << errors[0];
    expectNoSanitizerReport(end);
}

bool isVehicleUpdate(BotEvent const& event) { return event.size() > 3 && event.u8(1) == 7; }

size_t vehicleUpdates(Bot const& player) {
    size_t count = 0;
    for (BotEvent const& event : player.received(wireId(ServerPacketId::updateSimObjects)))
        count += isVehicleUpdate(event);
    return count;
}

// Twenty cars parked in a row. A player that has its join data but has not asked for the world
// (request 2) knows none of them, so it is sent no updates of them over two statistics periods;
// one that joins in full gets every update after its creation, and its copy meets no record
// it cannot read.
TEST(DedicatedVehicles, VehicleUpdatesComeAfterTheirCreations) {
    test::DedicatedServerOptions options;
    options.startScript = R"(
for i = 0, 19 do
    loadVehicleFile("car", -120 + i * 12, 0, 20)
end
)";
    options.files["Saves/Vehicles/car.qvl"] = test::readFile(test::ourDataDir() / "saves" / "vehicle_shipped_car.qvl");
    test::DedicatedServer server(options);
    expectRunning(server, server.start());
    test::LogCapture log;

    Bot ann("127.0.0.1", static_cast<unsigned>(server.port()));
    bot::JoinOptions loading;
    loading.finishLoading = false;
    ASSERT_EQ(ann.join("Ann", loading).stage, bot::JoinStage::joinData) << ann.dump();
    for (int period = 0; period < 2; period++)
        ASSERT_TRUE(ann.waitFor(wireId(ServerPacketId::serverPerformanceDetails))) << ann.dump();
    EXPECT_EQ(vehicleUpdates(ann), 0u);

    auto bob = joinedBot(server, "Bob");
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(Bot::waitUntil([&] {
        auto const& holder = bob->world().simulation().vehicles;
        return holder && holder->objects.size() == 20 && vehicleUpdates(*bob) >= 40;
    })) << bob->dump();
    EXPECT_FALSE(log.contains("does not fit")) << log.dump();
}

// Twenty cars parked on a watched server: once they have settled they fall asleep, and a watcher
// is then sent about as few vehicle updates as an empty world sends it.
TEST(DedicatedVehicles, ParkedCarsAreSentOnlyNowAndThen) {
    test::DedicatedServerOptions options;
    options.files["Saves/Vehicles/car.qvl"] = test::readFile(test::ourDataDir() / "saves" / "vehicle_shipped_car.qvl");
    options.settings = {{"hosting/useevalpassword", true}, {"hosting/evalpassword", std::string(vehicleDrivePassword)}};
    test::DedicatedServer server(options);
    expectRunning(server, server.start());
    auto watcher = joinedBot(server, "Watcher");
    ASSERT_FALSE(HasFailure());
    auto updatesOver10s = [&] {
        size_t const before = vehicleUpdates(*watcher);
        Bot::pumpFor(std::chrono::seconds(10));
        return vehicleUpdates(*watcher) - before;
    };
    size_t const empty = updatesOver10s();

    constexpr size_t cars = 20;
    watcher->evalLogin(vehicleDrivePassword);
    watcher->eval("for i = 0, 19 do loadVehicleFile(\"car\", -120 + i * 12, 0, 20) end");
    auto const& copies = watcher->world().simulation().vehicles;
    // A sleeping car reads no velocity at all in its copies.
    auto settled = [&] {
        if (!copies || copies->objects.size() != cars)
            return false;
        for (auto const& copy : copies->objects)
            if (glm::length(copy->netVelocity) != 0.0f)
                return false;
        return true;
    };
    ASSERT_TRUE(Bot::waitUntil(settled, std::chrono::seconds(60))) << watcher->dump();

    // A sleeping car is sent once every second and a half, seven times at most in the window; an
    // awake one is sent every 25 ms for as long as it moves at all.
    EXPECT_LE(updatesOver10s(), empty + 7 * cars) << "empty world " << empty;
    EXPECT_FALSE(watcher->disconnectCode());
}
} // namespace
} // namespace qvl::server::e2e
