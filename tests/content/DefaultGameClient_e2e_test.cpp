// The shipped default game as a real player meets it: the real client joins the real dedicated
// server running game/serverstart.lua, a bot is the other player. The client sees the bot's name
// tag, paints a brick it planted with the paint can, hears a music loop set with the wrench, and
// breaks the brick with the hammer; what it sees is read from the X screen and what it hears from
// OpenAL Soft's wave writer (label e2e).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <glm/vec4.hpp>
#include <gtest/gtest.h>

#include "Bot.h"
#include "BotRequests.h"
#include "core/ProtocolIds.h"
#include "server/DedicatedServerTestSupport.h"
#include "support/ClientProcess.h"
#include "support/DedicatedServer.h"
#include "support/WaveRecording.h"

namespace qvl {
namespace {

using namespace std::chrono_literals;

// Beside the shipped game: Ann's view fixed on the middle of the world from the side and above,
// her body behind that view (within the click's reach of the middle), Bob's body standing to the
// left in the view; "/untag" in Bob's chat takes his name tag away, so that a picture with it and
// one without differ only by the tag. Clicks and plants are logged for the test to wait on. The
// view is fixed a moment after the join: set in the join, the follow camera the shipped game
// binds there came after it and took over.
constexpr char const* viewScript = R"(
function testView(client)
    local body = bodies[client:getID()]
    if client:getName() == "Ann" then
        body:setPosition(0, 0.5, 30)
        schedule(1500, "testCamera", client)
    else
        body:setPosition(-9, 0.5, 0)
    end
    info("Placed " .. client:getName())
    return client
end
function testCamera(client)
    client:staticCamera(0, 12, 16, 0, -0.6, -0.8)
    info("Fixed the view of " .. client:getName())
end
function testTag(client, line)
    local body = bodies[client:getID()]
    if line == client:getName() .. ": /untag" then
        body:setNameTag("", 1, 1, 1)
        info("Untagged " .. client:getName())
        return client, ""
    end
    return client, line
end
clicks = 0
function testClick(client, sx, sy, sz, dx, dy, dz, button)
    clicks = clicks + 1
    info("Click " .. clicks .. " by " .. client:getName() .. " with buttons " .. button)
    return client, sx, sy, sz, dx, dy, dz, button
end
function testPlant(client, ...)
    info("Planted by " .. client:getName())
    return client, ...
end
registerEventListener("ClientJoin", "testView")
registerEventListener("ClientPlantBrick", "testPlant")
registerEventListener("ClientClick", "testClick")
registerEventListener("ClientChat", "testTag")
)";

std::string shippedGame() { return test::readFile(test::sourceDir() / "game/serverstart.lua") + viewScript; }

bool white(test::Rgb pixel) { return pixel[0] >= 235 && pixel[1] >= 235 && pixel[2] >= 235; }

// How many 100 ms blocks from `from` on hold clear energy at `hertz` (ten times that at
// `against`, a pitch the loop never plays).
int blocksWith(std::vector<int16_t> const& samples, size_t from, double hertz, double against) {
    size_t const block = 4800;
    int found = 0;
    for (size_t at = from; at + block <= samples.size(); at += block) {
        double wanted = test::energyAt(samples, at, block, hertz, test::WaveRecording::rate);
        found += wanted > 1e-5 && wanted >= 10 * test::energyAt(samples, at, block, against, test::WaveRecording::rate);
    }
    return found;
}

// Middle C, the loop's first note, against a pitch between it and the next note it plays.
constexpr double calmNote = 261.63, notInCalm = 295.0;

TEST(DefaultGameClient, APlayerSeesTheTagPaintsHearsTheLoopAndBreaksWithTheHammer) {
    test::DedicatedServerOptions serverOptions;
    serverOptions.startScript = shippedGame();
    test::DedicatedServer server(serverOptions);
    ASSERT_EQ(server.start(), test::ServerStart::running) << server.stop().dump();

    test::WaveRecording heard;
    test::ClientOptions options;
    options.username = "Ann";
    options.arguments = {"qvl://127.0.0.1:" + std::to_string(server.port())};
    // Slot 1 holds a basic 4x4 brick three plates tall; the paint is opaque blue.
    options.state = {{"hotbar/slot1/filled", true},
                     {"hotbar/slot1/width", 4},
                     {"hotbar/slot1/height", 3},
                     {"hotbar/slot1/length", 4},
                     {"hotbar/slot1/name", std::string("4x4")},
                     {"hotbar/slot1/special", false},
                     {"hotbar/color", glm::vec4(0, 0, 1, 1)},
                     {"hotbar/material", std::string("None")}};
    options.environment = heard.environment();
    options.screenWidth = 1280;
    options.screenHeight = 720;
    options.allowedErrors = {"SDL_GL_SetSwapInterval failed"};
    test::ClientProcess ann(options);
    ASSERT_EQ(ann.start(), test::ClientStart::running) << ann.stop().dump();
    ASSERT_TRUE(server.waitForLog("Placed Ann")) << ann.stop().dump();
    auto bob = server::e2e::joinedBot(server, "Bob");
    ASSERT_TRUE(server.waitForLog("Placed Bob")) << ann.stop().dump();
    ASSERT_TRUE(server.waitForLog("Fixed the view of Ann")) << ann.stop().dump();
    ASSERT_TRUE(ann.focus());

    // A picture once the screen has been drawn again.
    auto picture = [&](std::string const& name) {
        bot::Bot::pumpFor(300ms);
        auto shot = ann.screenshot(name);
        bot::Bot::pumpFor(100ms);
        return shot;
    };
    // Bob's name tag: white letters in the view, and none once the tag is taken away. (Not
    // right of x = 860 nor above the horizon: the chat window and the sky are there.)
    auto whiteInView = [&](std::string const& name) {
        auto shot = picture(name);
        return shot ? shot->share(0, 130, 860, 230, white) : -1.0;
    };
    double tagged = 0;
    auto const tagDeadline = std::chrono::steady_clock::now() + 60s;
    while (tagged < 0.0005 && std::chrono::steady_clock::now() < tagDeadline)
        tagged = whiteInView("tagged");
    EXPECT_GE(tagged, 0.0005) << "no name tag over Bob";
    bob->chat("/untag");
    ASSERT_TRUE(server.waitForLog("Untagged Bob"));
    double untagged = 1;
    auto const untagDeadline = std::chrono::steady_clock::now() + 60s;
    while (untagged > 0 && std::chrono::steady_clock::now() < untagDeadline)
        untagged = whiteInView("untagged");
    EXPECT_EQ(untagged, 0.0) << "white in the view without a name tag";

    // Bob sets the "Calm" loop on a brick of his with the wrench; Ann's output holds the loop's
    // first note, middle C, from then on and not before.
    size_t const beforeMusic = heard.samplesSoFar().size();
    EXPECT_EQ(blocksWith(heard.samplesSoFar(), 0, calmNote, notInCalm), 0) << "the loop before it was set";
    bob->skipToEnd();
    bob->plant(6, 0, 8, 4, 3, 4);
    ASSERT_TRUE(bob->waitFor(wireId(ServerPacketId::addBricks))) << bob->dump();
    ASSERT_TRUE(server::e2e::setMusicByWrench(*bob, glm::vec3(8.0f, 20.0f, 10.0f), "Calm")) << bob->dump();
    // Two notes' worth of the loop (it plays each note a quarter second, middle C four times in
    // its four seconds).
    EXPECT_TRUE(bot::Bot::waitUntil(
        [&] { return blocksWith(heard.samplesSoFar(), beforeMusic, calmNote, notInCalm) >= 2; }, 60s))
        << "the loop was not heard";

    // Slot 1's brick, under the view's centre, planted there: blue in the middle of the screen.
    auto centre = [&](std::string const& name, std::function<bool(test::Rgb)> const& rule) {
        auto shot = picture(name);
        return shot ? shot->share(shot->width / 2 - 8, shot->height / 2 - 4, 16, 16, rule) : -1.0;
    };
    auto blue = [](test::Rgb pixel) { return pixel[2] >= pixel[0] + 60 && pixel[2] >= pixel[1] + 60; };
    auto grass = [](test::Rgb pixel) { return pixel[1] > pixel[2] + 20 && pixel[1] >= pixel[0]; };
    auto waitForCentre = [&](std::string const& name, std::function<bool(test::Rgb)> const& rule, bool wanted) {
        auto const until = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < until)
            if ((centre(name, rule) >= 0.8) == wanted)
                return true;
        return false;
    };
    // A press before the view came shows nothing, the next puts the brick away: pressed again
    // until a brick is planted.
    for (int press = 0; press < 7 && !server.logHas("Planted by Ann"); press++) {
        ASSERT_TRUE(ann.key("1"));
        bot::Bot::pumpFor(1500ms);
        ASSERT_TRUE(ann.key("Return"));
        server.waitForLog("Planted by Ann", 1s);
    }
    EXPECT_TRUE(waitForCentre("planted", blue, true)) << "the planted brick is not in the view";

    // A left click, until the game has told the server of it.
    int clicks = 0;
    auto clickCentre = [&] {
        clicks++;
        std::string const seen = "Click " + std::to_string(clicks) + " by Ann with buttons 1";
        for (int attempt = 0; attempt < 6 && !server.logHas(seen); attempt++) {
            if (!ann.click(options.screenWidth / 2 + attempt % 2, options.screenHeight / 2 + attempt % 2))
                return false;
            server.waitForLog("Click " + std::to_string(clicks) + " by Ann", 5s);
        }
        return server.logHas(seen);
    };
    // The paint can out, its palette on screen above the brick hot bar: the remembered blue is in
    // no column, and the next column's press takes the first row's white or grey, as the
    // palette's swatch shows.
    auto lightSwatch = [&] {
        auto shot = picture("palette");
        return shot && shot->share(18, 464, 12, 12, [](test::Rgb pixel) {
            return pixel[0] > 150 && std::abs(pixel[0] - pixel[2]) < 20 && std::abs(pixel[1] - pixel[2]) < 20;
        }) > 0.5;
    };
    bool light = false;
    for (int press = 0; press < 6 && !light; press++) {
        ASSERT_TRUE(ann.key("e"));
        light = lightSwatch();
    }
    ASSERT_TRUE(light) << "the palette never took a light colour";
    ASSERT_TRUE(clickCentre()) << "the click did not reach the server as the left button's";
    EXPECT_TRUE(waitForCentre("painted", blue, false)) << "the brick is still blue";

    // Q takes out the hammer: the items bar's grey slots cover the grass on the right (at the
    // edge, or left of the chat window where that reaches down to them), the first holding it; a
    // click breaks the brick, and the grass shows where it stood.
    auto itemsBar = [&](std::string const& name) {
        auto shot = picture(name);
        if (!shot)
            return -1.0;
        double most = 0;
        for (int x = 640; x + 100 <= 1280; x += 10)
            most = std::max(most, shot->share(x, 270, 100, 350, [](test::Rgb pixel) {
                return std::abs(pixel[0] - pixel[1]) < 14 && std::abs(pixel[1] - pixel[2]) < 14 && pixel[0] > 30 &&
                       pixel[0] < 130;
            }));
        return most;
    };
    EXPECT_LT(itemsBar("no-items"), 0.05);
    ASSERT_TRUE(ann.key("q"));
    double shown = 0;
    auto const itemsDeadline = std::chrono::steady_clock::now() + 60s;
    while (shown < 0.5 && std::chrono::steady_clock::now() < itemsDeadline)
        shown = itemsBar("hammer");
    EXPECT_GE(shown, 0.5) << "no items bar";
    ASSERT_TRUE(clickCentre()) << "the click did not reach the server as the left button's";
    EXPECT_TRUE(waitForCentre("broken", grass, true)) << "the brick is still there";

    test::ClientEnd end = ann.stop();
    EXPECT_EQ(end.process.exitStatus, 0) << end.dump();
    EXPECT_EQ(end.unexpectedErrors, std::vector<std::string>{}) << end.dump();
}

} // namespace
} // namespace qvl
