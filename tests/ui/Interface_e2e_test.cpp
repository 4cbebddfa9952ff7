// The user interface of the real client as a process: a single-player game that a test bot joins,
// seen in screenshots and driven by real keys on the client's own display (label e2e).
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Bot.h"
#include "core/ProtocolIds.h"
#include "support/ClientProcess.h"

namespace qvl {
namespace {

using namespace std::chrono_literals;

// Two chat suggestions, and a yellow welcome in the middle of every joining player's screen. A
// joining client waits for at least one object type.
constexpr char const* startScript = R"(
newDynamicType("box", "Assets/cube/cube.txt", 1, 1, 1)
registerChatSuggestion("teleport", "Takes you to a player")
registerChatSuggestion("team", "Joins a team")
function welcome(client)
    client:centerPrint("Welcome", 5000, 1, 1, 0)
    info("Welcomed " .. client:getName())
    return client
end
registerEventListener("ClientJoin", "welcome")
)";

// Yellow, at any brightness: the prints are drawn behind the windows, and at 640 by 360 the chat
// window (0.94 opaque) covers the middle of the screen, so the welcome shows through it dimmed.
bool yellow(test::Rgb pixel) {
    return pixel[0] >= pixel[2] + 30 && pixel[1] >= pixel[2] + 30 && std::abs(pixel[0] - pixel[1]) < 20;
}

// Screenshots until `rule` holds for one (true) or the deadline passes; the last one taken.
std::optional<test::Screenshot> shotUntil(test::ClientProcess& client, std::string const& name,
                                          std::function<bool(test::Screenshot const&)> const& rule, bool& held) {
    std::optional<test::Screenshot> shot;
    held = false;
    bot::Bot::waitUntil(
        [&] {
            shot = client.screenshot(name);
            held = shot && rule(*shot);
            return !shot || held;
        },
        120s);
    return shot;
}

// The share of the pixels in the escape menu's buttons (the menu opens centred, moved left of
// the chat window at 640 x 360) that differ between two screenshots.
double changedInEscapeMenu(test::Screenshot const& a, test::Screenshot const& b) {
    int changed = 0, all = 0;
    for (int y = 120; y < 200; y++)
        for (int x = 64; x < 144; x++, all++)
            changed += !test::near(a.at(x, y), b.at(x, y), 8);
    return static_cast<double>(changed) / all;
}

TEST(InterfaceProcess, ChatWindowPrintSuggestionAndEscapeMenuInAHostedGame) {
    test::ClientOptions options;
    options.username = "Ann";
    options.arguments = {"singleplayer"};
    options.files["serverstart.lua"] = startScript;
    options.allowedErrors = test::xvfbErrors;
    test::ClientProcess client(options);
    ASSERT_EQ(client.start(), test::ClientStart::running) << client.stop().dump();
    ASSERT_TRUE(client.waitForLog("Welcomed Ann")) << client.stop().dump();

    // The yellow welcome in the middle while it lasts, and the chat window's title bar along the
    // top right in the theme's inactive title grey (which a hue turn leaves grey).
    bool held = false;
    double yellowShare = 0;
    std::optional<test::Screenshot> welcome = shotUntil(
        client, "welcome",
        [&](test::Screenshot const& shot) {
            yellowShare = shot.share(290, 168, 60, 20, yellow);
            return yellowShare > 0;
        },
        held);
    ASSERT_TRUE(welcome);
    EXPECT_TRUE(held) << "see welcome.png in " << client.testFolder();

    auto bob = std::make_unique<bot::Bot>("127.0.0.1", static_cast<unsigned>(client.port()));
    ASSERT_TRUE(bob->connected());
    ASSERT_TRUE(bob->join("Bob").loaded()) << bob->dump();
    std::optional<test::Screenshot> inGame = shotUntil(
        client, "in-game",
        [](test::Screenshot const& shot) {
            for (int x = 400; x <= 630; x++)
                if (!test::near(shot.at(x, 10), {10, 10, 10}, 3))
                    return false;
            return true;
        },
        held);
    ASSERT_TRUE(inGame);
    EXPECT_TRUE(held) << "see in-game.png in " << client.testFolder();

    // A suggested command typed through the chat box: "/te", Down takes the first suggestion.
    ASSERT_TRUE(client.focus());
    bob->skipToEnd();
    // Each key waits until the chat window's bottom (the typing box, the Scroll Lock line) shows
    // it: the box takes the keyboard a frame or two after the chat key.
    auto keyShows = [&](std::string const& name, std::function<bool()> const& press) {
        std::optional<test::Screenshot> before = client.screenshot(name + "-before");
        if (!before || !press())
            return false;
        bool changed = false;
        shotUntil(
            client, name,
            [&](test::Screenshot const& shot) {
                int differing = 0;
                for (int y = 222; y < 258; y++)
                    for (int x = 222; x < 632; x++)
                        differing += !test::near(shot.at(x, y), before->at(x, y), 8);
                return differing > 20;
            },
            changed);
        return changed;
    };
    EXPECT_TRUE(keyShows("chat-key", [&] { return client.key("t"); })) << client.testFolder();
    EXPECT_TRUE(keyShows("typed", [&] { return client.type("/te"); })) << client.testFolder();
    EXPECT_TRUE(keyShows("suggestion-taken", [&] { return client.key("Down"); })) << client.testFolder();
    ASSERT_TRUE(client.key("Return"));
    EXPECT_TRUE(bob->waitFor(wireId(ServerPacketId::chatMessage), [](bot::BotEvent const& event) {
        return event.shortString(1) == "Ann: /teleport";
    })) << bob->dump();

    // Escape with no window open opens the escape menu, a second one closes it. The welcome has
    // gone by now or goes meanwhile; the menu's box is away from it.
    std::optional<test::Screenshot> before = client.screenshot("before-escape");
    ASSERT_TRUE(before);
    auto differs = [&](test::Screenshot const& shot) { return changedInEscapeMenu(*before, shot) > 0.5; };
    ASSERT_TRUE(client.key("Escape"));
    shotUntil(client, "escape-menu", differs, held);
    EXPECT_TRUE(held) << "see escape-menu.png and before-escape.png in " << client.testFolder();
    ASSERT_TRUE(client.key("Escape"));
    shotUntil(
        client, "escape-closed", [&](test::Screenshot const& shot) { return !differs(shot); }, held);
    EXPECT_TRUE(held) << "see escape-closed.png in " << client.testFolder();

    test::ClientEnd end = client.stop(SIGTERM);
    EXPECT_EQ(end.process.exitStatus, 0) << end.dump();
    EXPECT_EQ(end.unexpectedErrors, std::vector<std::string>{}) << end.dump();
}

} // namespace
} // namespace qvl
