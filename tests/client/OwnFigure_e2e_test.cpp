// The real client on the real dedicated server with the shipped game: the player's own figure, seen
// in third person, stands upright, also after something sets the body spinning. The controller
// locks the body's turning, but a turn the body already had went on for ever: the figure rolled
// over and lay on the ground at whatever angle the spin had reached.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/ClientProcess.h"
#include "support/DedicatedServer.h"

namespace qvl {
namespace {

using namespace std::chrono_literals;

// The test add-on paints the figure's hips, torso, head, legs and feet magenta, drawn about
// (115, 0, 57) lit and (40, 11, 25) in shade: red well above green and blue above it, as no sky
// or ground colour is.
bool magenta(test::Rgb pixel) { return pixel[0] >= 2 * pixel[1] + 12 && pixel[2] >= pixel[1] + 8; }

// The magenta pixels' spread: how far their long axis leans from the screen's vertical, and how
// much longer than wide they are (the ratio of the spreads along the two axes; a figure five times
// as tall as it is wide standing, one that lies shows its long axis level).
struct DrawnFigure {
    int pixels = 0;
    double leanDegrees = 90;
    double elongation = 0;
    int width = 0, height = 0;
    std::string describe() const {
        std::ostringstream text;
        text << pixels << " pixels, " << width << " wide and " << height << " high, long axis " << leanDegrees
             << " degrees off the vertical, " << elongation << " times as long as wide";
        return text.str();
    }
};

DrawnFigure figureIn(test::Screenshot const& shot) {
    DrawnFigure figure;
    double sx = 0, sy = 0;
    int left = shot.width, right = -1, top = shot.height, bottom = -1;
    std::vector<std::pair<int, int>> points;
    // Not in the chat window's corner (420 by 260 at the top right): its lines and controls may be
    // in a player's colours, and the figure stands in the middle.
    auto inChatCorner = [&](int x, int y) { return x >= shot.width - 430 && y <= 270; };
    for (int y = 0; y < shot.height; y++)
        for (int x = 0; x < shot.width; x++)
            if (!inChatCorner(x, y) && magenta(shot.at(x, y))) {
                points.emplace_back(x, y);
                sx += x;
                sy += y;
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    figure.pixels = static_cast<int>(points.size());
    if (points.size() < 2)
        return figure;
    figure.width = right - left + 1;
    figure.height = bottom - top + 1;
    double const n = static_cast<double>(points.size());
    double const mx = sx / n, my = sy / n;
    double xx = 0, yy = 0, xy = 0;
    for (auto const& [x, y] : points) {
        xx += (x - mx) * (x - mx);
        yy += (y - my) * (y - my);
        xy += (x - mx) * (y - my);
    }
    xx /= n;
    yy /= n;
    xy /= n;
    // The covariance's eigenvalues and the direction of the larger one.
    double const half = (xx + yy) / 2;
    double const root = std::sqrt((xx - yy) * (xx - yy) / 4 + xy * xy);
    double const major = half + root, minor = half - root;
    double const angle = 0.5 * std::atan2(2 * xy, xx - yy); // from the screen's x axis
    figure.leanDegrees = 90.0 - std::fabs(angle) * 180.0 / 3.14159265358979;
    figure.elongation = minor > 0 ? std::sqrt(major / minor) : 1e9;
    return figure;
}

bool upright(DrawnFigure const& figure) {
    return figure.pixels >= 40 && figure.leanDegrees <= 15 && figure.elongation >= 2;
}

TEST(OwnFigure, StandsUprightInThirdPersonAlsoAfterItWasSetSpinning) {
    test::DedicatedServerOptions serverOptions;
    serverOptions.startScript = test::readFile(test::sourceDir() / "game/serverstart.lua");
    serverOptions.files["Add-ons/Script_SpinOwnFigure/server.lua"] =
        test::readFile(QVL_TEST_DATA_DIR "/addons/Script_SpinOwnFigure/server.lua");
    test::DedicatedServer server(serverOptions);
    ASSERT_EQ(server.start(), test::ServerStart::running);
    test::ClientOptions options;
    options.username = "Ann";
    // Wide enough that the chat window in the top-right
    // corner is clear of the figure in the middle.
    options.screenWidth = 1280;
    options.screenHeight = 720;
    options.arguments = {"qvl://127.0.0.1:" + std::to_string(server.port())};
    options.allowedErrors = test::xvfbErrors;
    test::ClientProcess client(options);
    ASSERT_EQ(client.start(), test::ClientStart::running) << client.stop().dump();
    ASSERT_TRUE(server.waitForLog("SpinOwnFigure painted", 120s)) << client.stop().dump();

    ASSERT_TRUE(client.focus());
    ASSERT_TRUE(client.key("Tab"));
    // The camera backs out from the head over a fifth of a second, seeing the figure from above on
    // the way, and the paint comes with the next update: the figure is looked at once it shows
    // alike in two pictures in a row.
    std::optional<test::Screenshot> shot;
    DrawnFigure standing;
    test::waitUntil(
        [&] {
            std::this_thread::sleep_for(250ms);
            int const before = standing.pixels;
            shot = client.screenshot("standing");
            if (!shot)
                return true;
            standing = figureIn(*shot);
            return standing.pixels >= 40 && std::abs(standing.pixels - before) * 20 <= standing.pixels;
        },
        60s);
    ASSERT_TRUE(shot);
    EXPECT_TRUE(upright(standing)) << standing.describe() << "; see standing.png in " << client.testFolder();

    ASSERT_TRUE(server.waitForLog("SpinOwnFigure spun", 60s)) << client.stop().dump();
    // A spin of 1.5 radians a second that went on would lay the figure down within a second and
    // keep turning it: over three seconds of pictures it leans far in most of them.
    std::this_thread::sleep_for(1s);
    for (int picture = 0; picture < 8; picture++) {
        std::string const name = "spun-" + std::to_string(picture);
        shot = client.screenshot(name);
        ASSERT_TRUE(shot);
        DrawnFigure const figure = figureIn(*shot);
        EXPECT_TRUE(upright(figure)) << figure.describe() << "; see " << name << ".png in " << client.testFolder();
        std::this_thread::sleep_for(400ms);
    }

    test::ClientEnd end = client.stop(SIGTERM);
    EXPECT_EQ(end.process.exitStatus, 0) << end.dump();
    EXPECT_EQ(end.unexpectedErrors, std::vector<std::string>{}) << end.dump();
}

} // namespace
} // namespace qvl
