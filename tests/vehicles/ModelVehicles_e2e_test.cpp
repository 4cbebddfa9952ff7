// The default game with a test add-on on the real dedicated server: a wheel-less buggy floats on
// the water, a Vehicle Spawn brick set to "Buggy" makes its buggy and makes another once Ann
// destroys it from the eval console, and a blast beside a destructable car knocks bricks off it in
// Ann's and Bob's copies.
#include <chrono>
#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "content/AddOnTestSupport.h"
#include "core/ProtocolIds.h"
#include "server/DedicatedServerTestSupport.h"
#include "vehicles/Vehicle.h"

namespace qvl::server::e2e {
namespace {

using bot::Bot;
using bot::BotEvent;

constexpr char const* adminPassword = "correct horse";

// Add-ons load before the start script, so the buggy and its spawn come once the server runs.
constexpr char const* addOn = R"(
function setUpVehicles()
    setWaterLevel(5)
    setWind(0, 0)
    floater = spawnModelVehicle({model = buggyType, position = {-60, 9, -60}, buoyancy = 2})
    spawnBrick = addSpecialBrick(60, 40, 60, "Vehicle Spawn", 1, 0, 0, 1)
    spawnBrick:setVehicleSpawn("Buggy")
end
schedule(1, "setUpVehicles")
)";

TEST(DedicatedModelVehicles, FloatingSpawnedAndBlastedInBothCopies) {
    test::DedicatedServerOptions options;
    options.startScript = test::readFile(test::sourceDir() / "game/serverstart.lua");
    options.files["Add-ons/list.txt"] = content::test::listHeader + "Vehicle_Test true\n";
    options.files["Add-ons/Vehicle_Test/server.lua"] = addOn;
    options.files["Saves/Vehicles/car.qvl"] = test::readFile(test::ourDataDir() / "saves" / "vehicle_shipped_car.qvl");
    options.settings = {{"hosting/useevalpassword", true}, {"hosting/evalpassword", std::string(adminPassword)}};
    test::DedicatedServer server(options);
    expectRunning(server, server.start());
    ASSERT_TRUE(Bot::waitUntil([&] {
        return server.logHas("Lua made model vehicle 1 out of type buggy with 4 wheels");
    })) << ::testing::PrintToString(server.errorLines());
    EXPECT_TRUE(server.logHas("Lua made model vehicle 0 out of type buggy with 0 wheels"));

    auto ann = joinedBot(server, "Ann");
    auto bob = joinedBot(server, "Bob");
    ASSERT_FALSE(HasFailure());
    std::vector<Bot*> both = {ann.get(), bob.get()};

    // The floater comes to rest with its box half under the surface; the spawned buggy has four
    // wheels and one passenger seat.
    for (Bot* player : both) {
        ASSERT_TRUE(Bot::waitUntil([&] { return copiedVehicle(*player, 0) && copiedVehicle(*player, 1); }))
            << player->dump();
        auto floater = copiedVehicle(*player, 0);
        auto bottom = [&] { return floater->drawnPosition.y + floater->boxOffset.y - floater->boxHalfExtents.y; };
        float wanted = 5 - floater->boxHalfExtents.y;
        EXPECT_TRUE(Bot::waitUntil(
            [&] { return std::fabs(bottom() - wanted) < 0.25f && glm::length(floater->netVelocity) < 0.2f; },
            std::chrono::seconds(60)))
            << bottom() << " for " << wanted;
        auto buggy = copiedVehicle(*player, 1);
        EXPECT_EQ(buggy->wheels.size(), 4u);
        EXPECT_EQ(buggy->seats.size(), 1u);
    }

    // Destroyed from the eval console: gone from both copies, and a new one (id 2) within the
    // respawn check's second.
    ann->evalLogin(adminPassword);
    ASSERT_TRUE(ann->waitFor(wireId(ServerPacketId::evalLoginResponse))) << ann->dump();
    ann->eval("getVehicleId(1):destroy()");
    for (Bot* player : both)
        ASSERT_TRUE(Bot::waitUntil([&] { return !copiedVehicle(*player, 1) && copiedVehicle(*player, 2); }))
            << player->dump();

    // A destructable car and a blast beside it: bricks break off in both copies.
    ann->eval("car = loadVehicleFile('car', 0, 0, 0) car:setDestructable(true)");
    for (Bot* player : both)
        ASSERT_TRUE(Bot::waitUntil([&] {
            auto car = copiedVehicle(*player, 3);
            return car && car->bricks.size() == 12 && car->getBody();
        })) << player->dump();
    ann->eval(
        "local x, y, z = car:getPosition() info('Blast: ' .. table.concat({radiusImpulse(x + 3, y, z, 100)}, ' '))");
    // The statement's answer comes back on Ann's console: the objects pushed and the bricks broken.
    auto answer = ann->waitFor(wireId(ServerPacketId::consoleLine), [](BotEvent const& event) {
        return event.size() > 2 && event.shortString(2).starts_with("Blast: ");
    });
    ASSERT_TRUE(answer) << ann->dump();
    std::istringstream numbers(answer->shortString(2).substr(7));
    int pushed = -1, brokenBricks = -1;
    numbers >> pushed >> brokenBricks;
    ASSERT_TRUE(numbers && numbers.eof()) << answer->shortString(2);
    EXPECT_GE(pushed, 1);
    EXPECT_GE(brokenBricks, 1);
    for (Bot* player : both) {
        auto broken = player->waitForAnywhere(wireId(ServerPacketId::vehicleBricksBroken),
                                              [](BotEvent const& event) { return event.u32(1) == 3; });
        ASSERT_TRUE(broken) << player->dump();
        uint16_t count = static_cast<uint16_t>(broken->u8(7) | (broken->u8(8) << 8));
        EXPECT_EQ(count, brokenBricks); // the car is the only vehicle with bricks near the blast
        EXPECT_TRUE(Bot::waitUntil([&] { return copiedVehicle(*player, 3)->bricks.size() == 12u - count; }));
    }
    test::ServerEnd end = server.stop();
    EXPECT_EQ(end.process.exitStatus, 0) << end.dump();
    expectNoSanitizerReport(end);
}

} // namespace
} // namespace qvl::server::e2e
