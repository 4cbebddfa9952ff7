// What the real client draws behind the main menu once a game of the shipped start script has
// ended, with the menu demo off: the same plain backdrop as at start-up, nothing of the old
// game's ground or horizon. Read from the screen's pixels. Runs the real executables (label e2e).
#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "online/ServerLinks.h"
#include "support/ClientProcess.h"
#include "support/DedicatedServer.h"

namespace qvl {
namespace {

using namespace std::chrono_literals;

struct Box {
    int x, y, w, h;
};

// Where nothing of the menu's own is drawn on the 640 by 360 screen: right of the menu and the
// tip, beside the Disconnected popup, clear of the corner buttons and the frame counter.
constexpr Box besideThePopup{440, 30, 190, 100};
// Below the chat window of a game, so the game's ground shows there.
constexpr Box belowTheChat{330, 265, 240, 60};

// The share of the box's pixels that look as they did in `reference`.
double sameShare(test::Screenshot const& shot, test::Screenshot const& reference, Box box) {
    int same = 0;
    for (int y = box.y; y < box.y + box.h; y++)
        for (int x = box.x; x < box.x + box.w; x++)
            same += test::near(shot.at(x, y), reference.at(x, y), 12);
    return static_cast<double>(same) / (box.w * box.h);
}

double litShare(test::Screenshot const& shot, Box box) {
    return shot.share(box.x, box.y, box.w, box.h, [](test::Rgb pixel) {
        return std::max({pixel[0], pixel[1], pixel[2]}) > 60;
    });
}

TEST(MenuAfterAGame, TheOldGameIsNotDrawnBehindTheMenu) {
    test::DedicatedServerOptions serverOptions;
    serverOptions.plainSkyPreset = false; // a sky and ground that show in the picture
    serverOptions.startScript = test::readFile(test::sourceDir() / "game/serverstart.lua");
    test::DedicatedServer server(serverOptions);
    ASSERT_EQ(server.start(), test::ServerStart::running);
    test::ClientOptions options;
    options.username = "Ann";
    options.settings = {{"network/openlinks", true}};
    options.allowedErrors = test::xvfbErrors;
    options.allowedErrors.push_back("xdg-mime couldn't make it what opens qvl:// links");
    int const linkPort = test::freeLoopbackPort();
    options.environment = {{"QVL_LINK_PORT", std::to_string(linkPort)}};
    test::ClientProcess client(options);
    ASSERT_EQ(client.start(), test::ClientStart::running) << client.stop().dump();

    // Pictures are taken until one shows what is waited for, or the time is up (the last one).
    auto pictureWhen = [&](std::string const& name, std::function<bool(test::Screenshot const&)> const& shows) {
        std::optional<test::Screenshot> shot;
        test::waitUntil([&] { return (shot = client.screenshot(name)) && shows(*shot); }, 60s);
        return shot;
    };
    // The strokes of the menu's white title are drawn (a few dozen pixels): the frames have begun.
    auto menuDrawn = [](test::Screenshot const& shot) {
        return shot.share(47, 52, 110, 18, [](test::Rgb pixel) {
            return std::min({pixel[0], pixel[1], pixel[2]}) > 150;
        }) > 0.005;
    };
    std::optional<test::Screenshot> atStart = pictureWhen("menu-at-start", menuDrawn);
    ASSERT_TRUE(atStart && menuDrawn(*atStart));

    // At the menu, a link from outside joins at once.
    ASSERT_TRUE(online::passServerLinkToRunningGame("qvl://127.0.0.1:" + std::to_string(server.port()), linkPort));
    ASSERT_TRUE(server.waitForLog("Ann finished loading phase 1")) << client.stop().dump();
    std::optional<test::Screenshot> inGame =
        pictureWhen("in-game", [](test::Screenshot const& shot) { return litShare(shot, belowTheChat) > 0.9; });
    ASSERT_TRUE(inGame);
    EXPECT_GT(litShare(*inGame, belowTheChat), 0.9) << "the game's ground is drawn";
    EXPECT_LT(sameShare(*inGame, *atStart, belowTheChat), 0.1);

    EXPECT_EQ(server.stop().process.exitStatus, 0);
    ASSERT_TRUE(client.waitForLog("Leaving server")) << client.stop().dump();
    // The Disconnected popup dims the whole screen while it is up: it is closed as a player
    // closes it, with its OK button.
    auto popupUp = [](test::Screenshot const& shot) { return !test::near(shot.at(250, 155), shot.at(250, 140), 12); };
    std::optional<test::Screenshot> withPopup = pictureWhen("disconnected", popupUp);
    ASSERT_TRUE(withPopup && popupUp(*withPopup));
    ASSERT_TRUE(client.click(242, 198));
    auto asAtStart = [&](test::Screenshot const& shot) {
        return sameShare(shot, *atStart, besideThePopup) > 0.99 && sameShare(shot, *atStart, belowTheChat) > 0.99;
    };
    std::optional<test::Screenshot> after = pictureWhen(
        "menu-after-the-game", [&](test::Screenshot const& shot) { return menuDrawn(shot) && asAtStart(shot); });
    ASSERT_TRUE(after && menuDrawn(*after));
    EXPECT_GT(sameShare(*after, *atStart, besideThePopup), 0.99) << "the old game's sky and horizon";
    EXPECT_GT(sameShare(*after, *atStart, belowTheChat), 0.99) << "the old game's ground";

    test::ClientEnd end = client.stop();
    EXPECT_EQ(end.process.exitStatus, 0) << end.dump();
    EXPECT_EQ(end.unexpectedErrors, std::vector<std::string>{}) << end.dump();
}

} // namespace
} // namespace qvl
