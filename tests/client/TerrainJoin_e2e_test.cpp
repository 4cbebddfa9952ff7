// The real client joins the real dedicated server that runs on a terrain and draws that ground:
// its hills stand against the sky where the flat ground would leave a straight horizon. Runs the
// real executables (label e2e).
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/ClientProcess.h"
#include "support/DedicatedServer.h"

namespace qvl {
namespace {

using namespace std::chrono_literals;

// The share of the screen above the horizon, left of the chat window, that shows the ground's
// green rather than the sky: none on the flat ground, whose horizon lies at the eye's height
// (the middle row of a level view).
double groundAboveTheHorizon(test::Screenshot const& shot) {
    return shot.share(0, 0, 200, shot.height / 2 - 20,
                      [](test::Rgb pixel) { return pixel[1] >= 40 && pixel[1] >= pixel[2] + 20; });
}

TEST(TerrainJoin, AJoiningClientDrawsTheServersHills) {
    QVL_REQUIRE_TESTDATA();
    test::DedicatedServerOptions serverOptions;
    // The camera stands a little above the ground at the origin, looking level along x: hills
    // higher than the eye cut into the sky, lower ground leaves it open down to the horizon.
    // One object type, so the client's loading ends and the game starts.
    serverOptions.startScript = R"(
newDynamicType('box', 'Assets/cube/cube.txt', 1, 1, 1)
function lookAcross(client)
    local ground = getTerrainHeight(0, 0)
    info("Ground at the origin: " .. ground)
    client:staticCamera(0, ground + 3, 0, 1, 0, 0.2)
    return client
end
registerEventListener("ClientJoin", "lookAcross")
)";
    std::string const heightmap = test::readFile(test::testdataDir() / "media/heightmap_129x129_gray8.png");
    serverOptions.files["Add-ons/Terrain_Test/terrain.txt"] = "heightmap hills.png\nhigh 30\n";
    serverOptions.files["Add-ons/Terrain_Test/hills.png"] = heightmap;
    serverOptions.settings = {{"hosting/terrain", std::string("Terrain_Test")}};
    test::DedicatedServer server(serverOptions);
    ASSERT_EQ(server.start(), test::ServerStart::running);
    ASSERT_TRUE(server.logHas("Terrain: Terrain_Test, 129x129 heights"));

    test::ClientOptions options;
    options.username = "Ann";
    options.arguments = {"qvl://127.0.0.1:" + std::to_string(server.port())};
    options.allowedErrors = test::xvfbErrors;
    // The client holds the same terrain already, so it asks for none of its files.
    options.files["Add-ons/Terrain_Test/terrain.txt"] = serverOptions.files["Add-ons/Terrain_Test/terrain.txt"];
    options.files["Add-ons/Terrain_Test/hills.png"] = heightmap;
    test::ClientProcess client(options);
    ASSERT_EQ(client.start(), test::ClientStart::running) << client.stop().dump();
    ASSERT_TRUE(server.waitForLog("Ann finished loading phase 1")) << client.stop().dump();
    ASSERT_TRUE(client.waitForLog("Terrain Terrain_Test ready to draw, heights 129x129")) << client.stop().dump();

    // Looking level from just above the ground, the hills rise over the eye's height and cover
    // much of the sky; the flat ground leaves it all open.
    double share = 0;
    auto const deadline = std::chrono::steady_clock::now() + 60s;
    while (share < 0.3 && std::chrono::steady_clock::now() < deadline) {
        std::optional<test::Screenshot> shot = client.screenshot("hills");
        ASSERT_TRUE(shot);
        share = groundAboveTheHorizon(*shot);
        if (share < 0.3)
            std::this_thread::sleep_for(250ms); // the next frames
    }
    EXPECT_GE(share, 0.3) << "see hills.png in " << client.testFolder();

    test::ClientEnd end = client.stop();
    EXPECT_FALSE(end.logHas("Couldn't load the server's terrain")) << end.dump();
    EXPECT_EQ(end.unexpectedErrors, std::vector<std::string>{}) << end.dump();
}

} // namespace
} // namespace qvl
