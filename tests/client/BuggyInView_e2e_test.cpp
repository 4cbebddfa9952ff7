// The real client with the default game and the default settings' effects, and an add-on that
// spawns one buggy in front of the player and paints it: the ground stays lit around it (the lower
// half of the picture is no blacker than before), and the buggy shows lit, painted pixels. A model
// without normals drew black and, captured by the reflection probe that follows the camera,
// spread NaN over everything that reflects it.
#include <chrono>
#include <csignal>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/ClientProcess.h"

namespace qvl {
namespace {

using namespace std::chrono_literals;

bool black(test::Rgb pixel) { return pixel[0] < 12 && pixel[1] < 12 && pixel[2] < 12; }
bool paintedRed(test::Rgb pixel) { return pixel[0] >= 24 && pixel[0] > 2 * pixel[1] && pixel[0] > 2 * pixel[2]; }

TEST(BuggyInViewProcess, ABuggyNearbyLeavesTheGroundLitAndIsLitItself) {
    test::ClientOptions options;
    options.arguments = {"singleplayer"};
    options.files = {
        {"serverstart.lua", test::readFile(test::sourceDir() / "game/serverstart.lua")},
        {"Add-ons/Script_BuggyNearby/server.lua",
         test::readFile(QVL_TEST_DATA_DIR "/addons/Script_BuggyNearby/server.lua")},
    };
    options.allowedErrors = test::xvfbErrors;
    // The default game's effects that the low test profile turns off: the buggy's headlight then
    // casts point shadows, and the sun casts its cascades.
    options.settings = {{"graphics/startresolutionx", 320}, {"graphics/startresolutiony", 180},
                        {"graphics/shadowresolution", 1},   {"graphics/pointshadows", 4},
                        {"graphics/reflectionprobes", 1},   {"graphics/waterquality", 1}};
    options.screenWidth = 320;
    options.screenHeight = 180;
    test::ClientProcess client(options);
    ASSERT_EQ(client.start(), test::ClientStart::running) << client.stop().dump();
    ASSERT_TRUE(client.waitForLog("BuggyNearby waiting", 120s)) << client.stop().dump();
    std::optional<test::Screenshot> before = client.screenshot("before");
    ASSERT_TRUE(before);
    ASSERT_TRUE(client.waitForLog("BuggyNearby placed", 60s)) << client.stop().dump();
    // Its first frames are drawn before the vehicle's model and paint arrive: wait for the paint
    // to show, and take the last picture when it never does.
    std::optional<test::Screenshot> after;
    test::waitUntil(
        [&] {
            after = client.screenshot("after");
            return after && after->share(0, 0, after->width, after->height, paintedRed) > 0.01;
        },
        30s);
    ASSERT_TRUE(after);
    // A few frames more: whatever the buggy does to the rest of the picture has happened by then.
    std::this_thread::sleep_for(2s);
    after = client.screenshot("after");
    ASSERT_TRUE(after);
    int const w = after->width, h = after->height;
    double const blackBefore = before->share(0, h / 2, w, h / 2, black);
    double const blackAfter = after->share(0, h / 2, w, h / 2, black);
    EXPECT_LT(blackAfter, blackBefore + 0.05) << "compare before.png and after.png in " << client.testFolder();
    // The add-on paints it red: lit red pixels, where an unlit or unpainted body shows none.
    EXPECT_GT(after->share(0, 0, w, h, paintedRed), 0.01)
        << "the buggy's paint in after.png in " << client.testFolder();
    test::ClientEnd end = client.stop(SIGTERM);
    EXPECT_EQ(end.process.exitStatus, 0) << end.dump();
    EXPECT_EQ(end.unexpectedErrors, std::vector<std::string>{}) << end.dump();
}

} // namespace
} // namespace qvl
