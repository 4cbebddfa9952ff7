// The real client joins the real dedicated server through a "qvl://" link on its command line,
// walks, chats, draws the brick a test bot plants and leaves by a signal, while the bot watches;
// and it hosts a single-player game that the bot joins and builds in. Runs the real executables
// (label e2e).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <functional>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "Bot.h"
#include "bricks/Brick.h"
#include "simulation/Dynamic.h"
#include "support/ClientProcess.h"
#include "support/DedicatedServer.h"

namespace qvl {
namespace {

using namespace std::chrono_literals;

// A body for every player, walked and watched by that player, gone when the player leaves. When
// another player joins, everyone already there looks at the origin from a fixed camera: by then
// the camera binding to the body has long arrived, so the fixed camera has the last word.
std::string bodyScript() {
    return test::readFile(QVL_TEST_DATA_DIR "/scripts/bodies_serverstart.lua") + R"(
watchers = {}
function lookAtTheOrigin(client)
    for _, watcher in pairs(watchers) do
        watcher:staticCamera(0, 9, -15, 0, -9, 15)
    end
    watchers[client.id] = client
    return client
end
function stopWatching(client)
    watchers[client.id] = nil
    return client
end
registerEventListener("ClientJoin", "lookAtTheOrigin")
registerEventListener("ClientLeave", "stopWatching")
)";
}

// Red, 16 by 16 studs and 3 plates, standing on the ground
// with its footprint centred on the origin.
bricks::Brick redBrick() {
    bricks::Brick brick;
    brick.x = -8;
    brick.z = -8;
    brick.width = 16;
    brick.length = 16;
    brick.height = 3;
    brick.color = {255, 0, 0, 255};
    return brick;
}

// The share of the pixels in the middle of the 640 by 360 screen that are clearly red.
double redShare(test::Screenshot const& shot) {
    return shot.share(270, 140, 100, 80,
                      [](test::Rgb pixel) { return pixel[0] >= pixel[1] + 60 && pixel[0] >= pixel[2] + 60; });
}

// Takes screenshots of the client's screen a few times a second, servicing the bots between them,
// until `enough` holds for the red share or the deadline passes; the last share (-1 for none).
double watchRed(test::ClientProcess& client, std::string const& name, std::function<bool(double)> const& enough) {
    double share = -1;
    auto next = std::chrono::steady_clock::now();
    bot::Bot::waitUntil(
        [&] {
            if (std::chrono::steady_clock::now() < next)
                return false;
            next += 250ms;
            std::optional<test::Screenshot> shot = client.screenshot(name);
            if (!shot)
                return true; // the failure is reported already
            share = redShare(*shot);
            return enough(share);
        },
        120s);
    return share;
}

// Bob plants the red brick at the origin and Ann, looking at the origin, sees it fill the middle
// of her screen; after Bob undoes it, it is gone from there.
void plantAndUndoWhileAnnWatches(bot::Bot& bob, test::ClientProcess& ann) {
    bob.skipToEnd();
    bob.plant(redBrick());
    ASSERT_TRUE(bob.waitFor(17)) << bob.dump();
    double shown = watchRed(ann, "red-brick", [](double share) { return share >= 0.5; });
    EXPECT_GE(shown, 0.5) << "see red-brick.png in " << ann.testFolder();
    bob.undo();
    ASSERT_TRUE(bob.waitFor(18)) << bob.dump();
    double left = watchRed(ann, "red-brick-undone", [](double share) { return share < 0.05; });
    EXPECT_LT(left, 0.05) << "see red-brick-undone.png in " << ann.testFolder();
}

bot::Bot::Predicate chatLine(std::string text) {
    return [text = std::move(text)](bot::BotEvent const& event) { return event.shortString(1) == text; };
}

// The body the start script made for `name`, from its log line.
std::optional<uint32_t> bodyOf(std::vector<std::string> const& log, std::string const& name) {
    std::string const prefix = "ClientJoin made body ";
    std::string const suffix = " for " + name;
    for (std::string const& line : log) {
        size_t at = line.find(prefix);
        if (at == std::string::npos || line.size() < suffix.size() ||
            line.compare(line.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        size_t begin = at + prefix.size();
        std::string digits = line.substr(begin, line.size() - suffix.size() - begin);
        if (!digits.empty() && digits.find_first_not_of("0123456789") == std::string::npos)
            return static_cast<uint32_t>(std::stoul(digits));
    }
    return std::nullopt;
}

TEST(ClientJoin, ThroughALinkWalksChatsAndLeavesOnASignal) {
    test::DedicatedServerOptions serverOptions;
    // The server offers three files the client already holds: it asks for none and joins.
    serverOptions.startScript = bodyScript();
    for (char const* file : {"Add-ons/Offered/a.png", "Add-ons/Offered/b.wav", "Add-ons/Offered/c.txt"}) {
        serverOptions.files[file] = std::string("offered ") + file;
        serverOptions.startScript +=
            std::string("info('Offered ") + file + ": ' .. tostring(addServerFile('" + file + "')))\n";
    }
    test::DedicatedServer server(serverOptions);
    ASSERT_EQ(server.start(), test::ServerStart::running);
    test::ClientOptions options;
    options.username = "Ann";
    options.arguments = {"qvl://127.0.0.1:" + std::to_string(server.port())};
    options.allowedErrors = test::xvfbErrors;
    for (auto const& [path, bytes] : serverOptions.files)
        if (path.rfind("Add-ons/Offered/", 0) == 0)
            options.files[path] = bytes;
    test::ClientProcess client(options);
    ASSERT_EQ(client.start(), test::ClientStart::running) << client.stop().dump();
    ASSERT_TRUE(server.waitForLog("Client joined as guest with name Ann")) << client.stop().dump();
    ASSERT_TRUE(server.waitForLog("Ann finished loading phase 1")) << client.stop().dump();
    std::vector<std::string> const serverLog = server.logLines();
    EXPECT_EQ(std::count_if(serverLog.begin(), serverLog.end(),
                            [](std::string const& line) {
                                return line.find("Offered Add-ons/Offered/") != std::string::npos &&
                                       line.find(": true") != std::string::npos;
                            }),
              3);
    EXPECT_FALSE(server.logHas("files (")) << "the client asked for none of the offered files";
    EXPECT_TRUE(
        client.log().has("Joining qvl://127.0.0.1:" + std::to_string(server.port()) + " from outside the game"));
    std::optional<uint32_t> annBody = bodyOf(server.logLines(), "Ann");
    ASSERT_TRUE(annBody) << "the start script logs the body it made";

    // Bob joins now: the client harness's waits do not service bots.
    auto bob = std::make_unique<bot::Bot>("127.0.0.1", static_cast<unsigned>(server.port()));
    ASSERT_TRUE(bob->join("Bob").loaded()) << bob->dump();
    auto annsCopy = [&] {
        auto const& dynamics = bob->world().simulation().dynamics;
        return dynamics ? dynamics->find(*annBody) : nullptr;
    };
    ASSERT_TRUE(bot::Bot::waitUntil([&] { return annsCopy() != nullptr; })) << bob->dump();

    // Walking: the key held until Bob sees Ann go five units on the ground plane (standing still
    // she drifts a few hundredths as the body settles). A loaded machine draws slow frames, so the
    // key is held for as long as that takes rather than for a fixed time.
    ASSERT_TRUE(client.focus());
    btVector3 start = annsCopy()->getPosition();
    auto walked = [&] {
        btVector3 now = annsCopy()->getPosition();
        return std::hypot(now.x() - start.x(), now.z() - start.z());
    };
    ASSERT_TRUE(client.keyDown("w"));
    bool const walkedFar = bot::Bot::waitUntil([&] { return walked() >= 5; }, 120s);
    ASSERT_TRUE(client.keyUp("w"));
    EXPECT_TRUE(walkedFar) << "walked " << walked();

    // Typed at once after the chat key, as a quick player would: the box takes the keyboard a frame
    // or two later, and on a busy machine a software-drawn frame takes longer than the typing.
    ASSERT_TRUE(client.key("t"));
    ASSERT_TRUE(client.type("hello from Ann"));
    ASSERT_TRUE(client.key("Return"));
    EXPECT_TRUE(bob->waitFor(6, chatLine("Ann: hello from Ann"))) << bob->dump();

    plantAndUndoWhileAnnWatches(*bob, client);

    bob->skipToEnd();
    test::ClientEnd end = client.stop(SIGTERM);
    EXPECT_EQ(end.process.exitStatus, 0) << end.dump();
    EXPECT_TRUE(end.logHas("Leaving server")) << end.dump();
    EXPECT_EQ(end.unexpectedErrors, std::vector<std::string>{}) << end.dump();
    EXPECT_TRUE(bob->waitFor(6, chatLine("Ann disconnected."))) << bob->dump();
    EXPECT_TRUE(bot::Bot::waitUntil([&] { return annsCopy() == nullptr; })) << "Ann's body is gone in Bob's copy";
}

TEST(ClientJoin, SinglePlayerHostsAGameOthersCanJoin) {
    test::ClientOptions options;
    options.username = "Ann";
    options.arguments = {"singleplayer"};
    options.files["serverstart.lua"] = bodyScript();
    options.allowedErrors = test::xvfbErrors;
    test::ClientProcess client(options);
    ASSERT_EQ(client.start(), test::ClientStart::running) << client.stop().dump();
    // The hosted server logs into the client's own log.
    ASSERT_TRUE(client.waitForLog("ClientJoin made body ")) << client.stop().dump();
    EXPECT_TRUE(bodyOf(client.log().lines(), "Ann")) << client.stop().dump();
    EXPECT_TRUE(client.log().has("Starting server on port " + std::to_string(client.port())));

    auto bob = std::make_unique<bot::Bot>("127.0.0.1", static_cast<unsigned>(client.port()));
    ASSERT_TRUE(bob->connected());
    ASSERT_TRUE(bob->join("Bob").loaded()) << bob->dump();
    EXPECT_TRUE(client.waitForLog("Bob finished loading phase 1"));
    plantAndUndoWhileAnnWatches(*bob, client);

    // Bob is not serviced while the client shuts down: the shutdown code must reach him anyway.
    test::ClientEnd end = client.stop(SIGTERM);
    EXPECT_EQ(end.process.exitStatus, 0) << end.dump();
    EXPECT_EQ(bob->waitForDisconnect(), 1001) << bob->dump();
}

} // namespace
} // namespace qvl
