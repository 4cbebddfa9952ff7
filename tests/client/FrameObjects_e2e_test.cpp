// The real client in single player with the default game and an add-on that, a few seconds after
// the join, puts an item in the player's hand, a light and an emitter on the body, a second body
// with a name tag holding an item, and then, on a click, water into the world: the frames that
// place them keep drawing without an OpenGL error, and the picture shows them before the water.
#include <algorithm>
#include <array>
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

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The highest count of the verbose log's "Frames drawn: N" lines among `lines`; 0 for none.
long framesDrawn(std::vector<std::string> const& lines) {
    std::string const marker = "Frames drawn: ";
    long most = 0;
    for (std::string const& line : lines) {
        size_t at = line.find(marker);
        if (at != std::string::npos)
            most = std::max(most, std::stol(line.substr(at + marker.size())));
    }
    return most;
}

// Waits until the client has drawn `count` frames more than at `from`. A busy machine draws these
// software frames slowly, so the wait lasts as long as the count keeps growing (it is logged every
// hundred frames) and ends only when none came for two minutes, or at ctest's own deadline.
bool framesKeepComing(test::ClientProcess& client, long from, long count) {
    long seen = from;
    auto lastProgress = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - lastProgress < 120s) {
        long now = framesDrawn(client.log().lines());
        if (now >= from + count)
            return true;
        if (now > seen) {
            seen = now;
            lastProgress = std::chrono::steady_clock::now();
        }
        if (!client.running())
            return false;
        std::this_thread::sleep_for(100ms);
    }
    return false;
}

// The sum over the channels of the mean difference between two screenshots; -1 when they
// cannot be compared (a failure is added then).
double difference(test::Screenshot const& shot, fs::path const& png) {
    std::string problem;
    std::optional<std::array<double, 3>> mean = shot.meanDifference(png, problem);
    if (!mean) {
        ADD_FAILURE() << problem;
        return -1;
    }
    return (*mean)[0] + (*mean)[1] + (*mean)[2];
}

// The share (0 to 1) of the pixels that differ by more than 24 in some channel between two
// screenshots of one size.
double changedShare(test::Screenshot const& a, test::Screenshot const& b) {
    EXPECT_EQ(a.rgb.size(), b.rgb.size());
    size_t changed = 0;
    size_t pixels = std::min(a.rgb.size(), b.rgb.size()) / 3;
    for (size_t pixel = 0; pixel < pixels; pixel++)
        changed += !test::near({a.rgb[3 * pixel], a.rgb[3 * pixel + 1], a.rgb[3 * pixel + 2]},
                               {b.rgb[3 * pixel], b.rgb[3 * pixel + 1], b.rgb[3 * pixel + 2]}, 24);
    return pixels ? static_cast<double>(changed) / static_cast<double>(pixels) : 0.0;
}

// The share of the picture that the objects around the body cover or light at least.
constexpr double minimumObjectShare = 0.02;

TEST(FrameObjectsProcess, ObjectsAServerAddsDrawWithoutOpenGlErrorsAndShow) {
    test::ClientOptions options;
    options.arguments = {"singleplayer"};
    options.files = {
        {"serverstart.lua", test::readFile(test::sourceDir() / "game/serverstart.lua")},
        {"Add-ons/Script_FrameObjects/server.lua",
         test::readFile(QVL_TEST_DATA_DIR "/addons/Script_FrameObjects/server.lua")},
    };
    options.allowedErrors = test::xvfbErrors;
    // A small window: software-drawn frames come quicker, and 200 of them are waited for.
    options.settings = {{"graphics/startresolutionx", 320}, {"graphics/startresolutiony", 180}};
    test::ClientProcess client(options);
    ASSERT_EQ(client.start(), test::ClientStart::running) << client.stop().dump();
    ASSERT_TRUE(client.waitForLog("FrameObjects waiting", 120s)) << client.stop().dump();

    // The world before the objects: once two screenshots a little apart agree, the camera has
    // settled behind the body and the welcome line is gone.
    std::optional<test::Screenshot> before = client.screenshot("before");
    ASSERT_TRUE(before);
    bool steady = test::waitUntil(
        [&] {
            std::optional<test::Screenshot> again = client.screenshot("before-again");
            if (!again)
                return false;
            double change = difference(*again, client.testFolder() / "before.png");
            before = again;
            before->writePng(client.testFolder() / "before.png");
            return change >= 0 && change < 1.0;
        },
        30s);
    ASSERT_TRUE(steady) << "the picture kept changing without the objects";
    ASSERT_FALSE(client.log().has("FrameObjects placed")) << "the add-on was quicker than the first picture";

    ASSERT_TRUE(client.waitForLog("FrameObjects placed", 60s)) << client.stop().dump();
    // At least 200 whole frames with the objects in the world (the count is logged every 100).
    long placedAt = framesDrawn(client.log().lines());
    bool drawn = framesKeepComing(client, placedAt, 300);
    ASSERT_TRUE(drawn) << "frames drawn since the objects came: " << framesDrawn(client.log().lines()) - placedAt;

    // The objects' own pixels, before any water: the figure, the crates, the light's glow and the
    // jet's particles around the body in the middle of the picture.
    std::optional<test::Screenshot> after = client.screenshot("after");
    ASSERT_TRUE(after);
    EXPECT_GT(changedShare(*after, *before), minimumObjectShare)
        << "compare before.png and after.png in " << client.testFolder();

    // Then the water, flooding around them, drawn with them for two hundred frames more.
    ASSERT_TRUE(client.focus());
    bool flooded = false;
    for (int attempt = 0; attempt < 10 && !flooded; attempt++) {
        ASSERT_TRUE(client.click(attempt % 2 ? 300 : 20, 170, 1));
        flooded = client.waitForLog("FrameObjects flooded", 10s);
    }
    ASSERT_TRUE(flooded) << client.stop().dump();
    long floodedAt = framesDrawn(client.log().lines());
    drawn = framesKeepComing(client, floodedAt, 200);
    ASSERT_TRUE(drawn) << "frames drawn since the water came: " << framesDrawn(client.log().lines()) - floodedAt;
    std::optional<test::Screenshot> underWater = client.screenshot("flooded");
    ASSERT_TRUE(underWater);
    EXPECT_GT(changedShare(*underWater, *after), 0.05) << "the water shows; compare after.png and flooded.png";

    test::ClientEnd end = client.stop(SIGTERM);
    ASSERT_FALSE(end.process.timedOut) << end.dump();
    EXPECT_EQ(end.process.exitStatus, 0) << end.dump();
    EXPECT_EQ(end.unexpectedErrors, std::vector<std::string>{}) << end.dump();
    // The driver's debug output names errors with type GL_DEBUG_TYPE_ERROR (33356).
    EXPECT_FALSE(end.logHas("OpenGL error, type: 33356")) << end.dump();
    EXPECT_FALSE(end.logHas("FrameObjects: ")) << end.dump();
}

} // namespace
} // namespace qvl
