// The online menus end to end: the client in this process finds the real dedicated server
// through a stand-in master server, joins it from the server browser, then hosts a game of its
// own that the qvl-bot program joins. Nothing outside the test is contacted: the stand-in has
// the base address of a closed local port and answers only what the test queues. Run under
// xvfb-run with LIBGL_ALWAYS_SOFTWARE=1.
//
// The windows' controls are worked by setting what a press sets (the main menu's button code,
// the row a click selects, the double-click's join request, the host window's fields and its
// start request): the in-process client reads its mouse from SDL, so the test cannot point it.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <GL/glew.h>
#include <gtest/gtest.h>

#include "FakeMasterServer.h"
#include "core/SettingManager.h"
#include "support/DedicatedServer.h"
#include "support/InProcessClient.h"
#include "support/InterfaceDriver.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"
#include "ui/EscapeMenu.h"
#include "ui/HostGameWindow.h"
#include "ui/MainMenu.h"
#include "ui/ServerBrowser.h"

namespace qvl::client {
namespace {

namespace fs = std::filesystem;
using online::MasterResult;

constexpr int joinGameButton = 3, startGameButton = 4, leaveButton = 1;
constexpr int serverId = 31;

MasterResult answer(MasterResult::Kind kind) {
    MasterResult made;
    made.kind = kind;
    made.ok = true;
    return made;
}

TEST(OnlineMenus, FindAndJoinAListedServerThenHostAGameABotJoins) {
    fs::path const picture = fs::path(QVL_TESTDATA_DIR) / "media" / "photo_baseline_96x64.jpg";
    if (!fs::exists(picture))
        GTEST_SKIP() << "no test data at " << picture;
    test::LogCapture log;
    test::DedicatedServer server;
    ASSERT_EQ(server.start(), test::ServerStart::running) << server.stop().dump();

    test::InProcessClient game;
    ASSERT_TRUE(game.started()) << log.dump();
    // What a hosted game runs, as the dedicated server's test folder has it.
    test::writeFile(game.folder() / "serverstart.lua", "-- test server\n");
    ClientProgramData& data = game.programData();
    test::FakeMasterServer* master = test::FakeMasterServer::installIn(data.masterServer);
    ui::ServerBrowser& browser = *data.serverBrowser;
    // Reads back what the client's own frames draw.
    test::InterfaceDriver screen(1280, 720);
    screen.drawFrame = [&] { game.runFrames(1, 16.0f); };
    auto runUntil = [&](std::function<bool()> const& condition) { return game.runFramesUntil(condition); };
    auto drawn = [&](std::string const& text) {
        for (test::InterfaceDriver::Text const& run : screen.texts)
            if (run.text.find(text) != std::string::npos)
                return true;
        return false;
    };

    data.mainMenu->lastButton = joinGameButton;
    ASSERT_TRUE(runUntil([&] { return master->called("fetchServers 66"); })) << testing::PrintToString(master->calls);
    EXPECT_TRUE(browser.isOpen);

    online::MasterListing listing;
    listing.id = serverId;
    listing.name = "Brick Yard";
    listing.address = "127.0.0.1";
    listing.port = server.port();
    listing.players = 2;
    listing.maxPlayers = 16;
    MasterResult list = answer(MasterResult::FetchServers);
    list.listings = {listing};
    master->queued = {list};
    screen.frames(2);
    ASSERT_EQ(browser.servers.size(), 1u);
    EXPECT_TRUE(drawn("Brick Yard")) << "the row is drawn";

    // A click on the row selects it and asks for its details.
    browser.selectedRow = 0;
    browser.selectionChanged = true;
    browser.address = listing.address;
    browser.port = listing.port;
    std::string const detailCall = "fetchServerDetail " + std::to_string(serverId);
    ASSERT_TRUE(runUntil([&] { return master->called(detailCall); })) << testing::PrintToString(master->calls);
    MasterResult details = answer(MasterResult::FetchServerDetail);
    listing.playerNames = {"Cleo", "Dan"};
    listing.thumbnailUrl = "http://127.0.0.1:9/pictures/31.jpg";
    details.listings = {listing};
    master->queued = {details};
    std::string const pictureCall = "fetchThumbnail http://127.0.0.1:9/pictures/31.jpg " + std::to_string(serverId);
    ASSERT_TRUE(runUntil([&] { return master->called(pictureCall); })) << testing::PrintToString(master->calls);
    MasterResult thumbnail = answer(MasterResult::FetchThumbnail);
    thumbnail.tag = serverId;
    thumbnail.body = test::readFile(picture);
    master->queued = {thumbnail};
    screen.frames(2);
    EXPECT_TRUE(drawn("Playing (2):")) << log.dump();
    ASSERT_NE(browser.thumbnailTexture, 0u) << log.dump();
    GLint width = 0;
    glBindTexture(GL_TEXTURE_2D, browser.thumbnailTexture);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    glBindTexture(GL_TEXTURE_2D, 0);
    EXPECT_EQ(width, 96);

    // A double-click on the row joins under the name typed.
    browser.name = "Ann";
    browser.joinRequested = true;
    EXPECT_TRUE(runUntil([&] { return server.logHas("Client joined as guest with name Ann"); }))
        << server.stop().dump() << log.dump();

    // Leaving brings the main menu back; "Start Game" hosts a silent game on port Q.
    data.escapeMenu->lastButton = leaveButton;
    ASSERT_TRUE(runUntil([&] { return game.arguments().connectionStage == 0 || data.mainMenu->isOpen; }));
    int const hostPort = test::freeLoopbackPort();
    data.mainMenu->lastButton = startGameButton;
    ASSERT_TRUE(runUntil([&] { return data.hostGameWindow->isOpen; }));
    ui::HostGameWindow& host = *data.hostGameWindow;
    host.name = "Test Game";
    host.port = hostPort;
    host.listed = false;
    host.startRequested = true;
    std::string const starting = "Starting server on port " + std::to_string(hostPort);
    ASSERT_TRUE(runUntil([&] { return log.has(starting); })) << log.dump();
    EXPECT_EQ(SettingManager((game.folder() / "Config/settings.txt").string()).getString("hosting/servername"),
              "Test Game");

    test::TempDir dir;
    test::writeFile(dir / "script.txt", "join Bob\nquit\n");
    test::ChildProcess bot(QVL_BOT, {"--port", std::to_string(hostPort), (dir / "script.txt").string()}, dir.path(),
                           dir / "output.txt", {}, test::StandardInput::endOfFile);
    ASSERT_TRUE(bot.started());
    // The hosted server ticks in the client's frames.
    EXPECT_TRUE(runUntil([&] { return !bot.running(); })) << bot.output();
    test::ProcessResult result = bot.wait();
    EXPECT_EQ(result.exitStatus, 0) << result.output;
    EXPECT_TRUE(log.has("Client joined as guest with name Bob")) << result.output << log.dump();

    game.endClient();
    test::ServerEnd end = server.stop();
    EXPECT_EQ(end.process.exitStatus, 0) << end.dump();
}

} // namespace
} // namespace qvl::client
