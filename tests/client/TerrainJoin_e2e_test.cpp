// The real client joins the real dedicated server that runs on a terrain and draws that ground:
// its hills stand against the sky where the flat ground would leave a straight horizon. Runs the
// real executables (label e2e).
#include <algorithm>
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

// For each column (every fourth), the first row from the top that is not the sky's colour (the
// sky is one plain colour); the height of the picture where the column is sky all the way down.
std::vector<int> skyline(test::Screenshot const& shot) {
    test::Rgb const sky = shot.at(shot.width / 2, 2);
    std::vector<int> rows;
    for (int x = 0; x < shot.width; x += 4) {
        int y = 0;
        while (y < shot.height && test::near(shot.at(x, y), sky, 12))
            y++;
        rows.push_back(y);
    }
    return rows;
}

TEST(TerrainJoin, AJoiningClientDrawsTheServersHills) {
    QVL_REQUIRE_TESTDATA();
    test::DedicatedServerOptions serverOptions;
    // The camera stands a little above the ground at the origin, looking level along x: hills
    // higher than the eye cut into the sky, lower ground leaves it open down to the horizon.
    serverOptions.startScript = R"(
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

    // The hills' outline against the sky rises and falls by many rows across the screen; the
    // flat ground's horizon is one straight row.
    int spread = 0;
    auto const deadline = std::chrono::steady_clock::now() + 60s;
    while (spread < 40 && std::chrono::steady_clock::now() < deadline) {
        std::optional<test::Screenshot> shot = client.screenshot("hills");
        ASSERT_TRUE(shot);
        std::vector<int> rows = skyline(*shot);
        auto [lowest, highest] = std::minmax_element(rows.begin(), rows.end());
        spread = *highest - *lowest;
        if (spread < 40)
            std::this_thread::sleep_for(250ms); // the next frames
    }
    EXPECT_GE(spread, 40) << "see hills.png in " << client.testFolder();

    test::ClientEnd end = client.stop();
    EXPECT_FALSE(end.logHas("Couldn't load the server's terrain")) << end.dump();
    EXPECT_EQ(end.unexpectedErrors, std::vector<std::string>{}) << end.dump();
}

} // namespace
} // namespace qvl
