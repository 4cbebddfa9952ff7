// The shipped buggy as a player on a slow machine drives it: the client in this process joins the
// real dedicated server running game/serverstart.lua, sits in a parked buggy and holds W while
// each of its frames takes a second, as software OpenGL draws them; what it draws must be the
// buggy driving off (label e2e).
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <SDL2/SDL.h>
#include <glm/geometric.hpp>
#include <glm/gtc/quaternion.hpp>
#include <gtest/gtest.h>

#include "client/ControllerStep.h"
#include "support/ClientTurns.h"
#include "support/DedicatedServer.h"
#include "support/InProcessClient.h"
#include "support/InterfaceDriver.h"
#include "support/LogCapture.h"
#include "support/PrivateDisplay.h"
#include "vehicles/Vehicle.h"

namespace qvl {
namespace {

using namespace std::chrono_literals;

// Beside the shipped game: the case's buggy, made away from the spawn point with nothing ahead of
// it, and once it has had four seconds to settle and fall asleep the first player is seated in it.
constexpr char const* driveScript = R"(
if buggyCase == "spawn brick" then
    testSpawnBrick = addSpecialBrick(-4, 0, 16, "Vehicle Spawn", 0.2, 0.2, 0.8, 1)
    testSpawnBrick:setVehicleSpawn("Buggy")
else
    addBrick(-44, 0, 16, 8, 3, 8, 0.5, 0.5, 0.5, 1)
    testBuggy = spawnBuggy(-40, 1.2 + 2, 20)
end
testWaits = 0
function testSeat()
    local vehicle = testBuggy or testSpawnBrick:getSpawnedVehicle()
    if vehicle ~= nil and getNumClients() > 0 and bodies[getClientIdx(0):getID()] ~= nil then
        testWaits = testWaits + 1
        if testWaits >= 40 and vehicle:getDriver() == nil then
            getClientIdx(0):enterVehicle(vehicle)
            testSeatedAt = {vehicle:getPosition()}
        elseif testSeatedAt ~= nil and not testMoved then
            local x, y, z = vehicle:getPosition()
            local dx, dz = x - testSeatedAt[1], z - testSeatedAt[3]
            if dx * dx + dz * dz > 1 then
                testMoved = true
                info("The seated buggy moved on the server")
            end
        end
    end
    schedule(100, "testSeat")
end
testSeat()
)";

// A second is a frame: the server ticks on meanwhile, as it does beside a client that draws slowly.
constexpr float slowFrameMs = 1000.0f;
// W is read in the first slow frame and goes out with it; the server drives the buggy before the
// next, whose network step takes the records of it; they are played out by the third.
constexpr int framesToSeeIt = 3;
constexpr char const* movedOnServer = "The seated buggy moved on the server";

TEST(DrivenBuggyClient, ABuggyDrivenFromAClientDrawingASecondAFrameDrivesOffWithin3Frames) {
    for (char const* buggyCase : {"spawn brick", "planted brick"}) {
        SCOPED_TRACE(buggyCase);
        test::DedicatedServerOptions serverOptions;
        serverOptions.startScript = std::string("buggyCase = '") + buggyCase + "'\n" +
                                    test::readFile(test::sourceDir() / "game/serverstart.lua") + driveScript;
        test::DedicatedServer server(serverOptions);
        ASSERT_EQ(server.start(), test::ServerStart::running) << server.stop().dump();

        test::PrivateDisplay display;
        ASSERT_TRUE(display.ready());
        test::LogCapture log;
        test::InProcessClient ann;
        ASSERT_TRUE(ann.started()) << log.dump();
        test::ClientTurns turns(ann);
        test::InterfaceDriver driver(ann);
        ASSERT_TRUE(ann.joinServer(static_cast<unsigned>(server.port()), "Ann", driver))
            << log.dump() << turns.stopped(server);
        client::Simulation& world = ann.world();
        std::shared_ptr<vehicles::Vehicle> buggy;
        ASSERT_TRUE(turns.until([&] { return (buggy = client::ControllerStep::getDrivenVehicle(world)) != nullptr; }))
            << log.dump() << turns.stopped(server);
        driver.frames(30);
        glm::vec3 const start = buggy->drawnPosition;
        glm::vec3 const forward = buggy->drawnRotation * buggy->forwardAxis;

        driver.hold(SDL_SCANCODE_W, true);
        float along = 0;
        int frames = 0;
        while (frames < framesToSeeIt && along < 1.0f) {
            driver.frame(slowFrameMs);
            frames++;
            along = glm::dot(buggy->drawnPosition - start, forward);
            std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(slowFrameMs)));
            // A busy machine's server may take longer than the second to act on what came: the
            // pause lasts until it has, and a second more, so that what it sent meanwhile is older
            // than any interpolation delay and what is counted is the client's frames alone.
            if (!server.logHas(movedOnServer) && server.waitForLog(movedOnServer, 10s))
                std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(slowFrameMs)));
        }
        EXPECT_GE(along, 1.0f) << "drawn " << along << " studs along its front after " << frames << " frames";
        // At a usual frame rate it goes on: the server really drives it.
        EXPECT_TRUE(turns.until([&] { return glm::dot(buggy->drawnPosition - start, forward) >= 10.0f; }))
            << log.dump();
        driver.hold(SDL_SCANCODE_W, false);
        driver.frame();
        turns.end();
    }
}

} // namespace
} // namespace qvl
