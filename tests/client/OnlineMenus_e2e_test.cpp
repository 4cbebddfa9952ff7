// The online menus end to end: the client in this process finds the real dedicated server
// through a stand-in master server, joins it from the server browser, then hosts a game of its
// own that the qvl-bot program joins. Nothing outside the test is contacted: the stand-in has
// the base address of a closed local port and answers only what the test queues. Run under
// xvfb-run with LIBGL_ALWAYS_SOFTWARE=1.
//
// The windows are worked as a player works them: the interface driver moves the real pointer in
// the game window and pushes SDL's button, key and text events, on an X server of the test's own
// so that no other window takes the pointer or the keyboard.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <GL/glew.h>
#include <SDL2/SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include "FakeMasterServer.h"
#include "core/SettingManager.h"
#include "support/DedicatedServer.h"
#include "support/InProcessClient.h"
#include "support/InterfaceDriver.h"
#include "support/LogCapture.h"
#include "support/PrivateDisplay.h"
#include "support/TestSupport.h"
#include "ui/ContentDownloadWindow.h"
#include "ui/EscapeMenu.h"
#include "ui/HostGameWindow.h"
#include "ui/MainMenu.h"
#include "ui/ServerBrowser.h"

namespace qvl::client {
namespace {

namespace fs = std::filesystem;
using online::MasterResult;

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
    // Large enough for the server browser and the host window to fit whole.
    test::PrivateDisplay display(1024, 768);
    ASSERT_TRUE(display.ready());
    test::LogCapture log;
    test::DedicatedServerOptions options;
    // One object type, so the client's loading ends and the game starts.
    options.startScript = "newDynamicType('box', 'Assets/cube/cube.txt', 1, 1, 1)\n";
    test::DedicatedServer server(options);
    ASSERT_EQ(server.start(), test::ServerStart::running) << server.stop().dump();

    test::InProcessClient game(test::ClientProfile::low,
                               {{"graphics/startresolutionx", 1024}, {"graphics/startresolutiony", 768}});
    ASSERT_TRUE(game.started()) << log.dump();
    // What a hosted game runs, as the dedicated server's test folder has it.
    test::writeFile(game.folder() / "serverstart.lua", "-- test server\n");
    ClientProgramData& data = game.programData();
    test::FakeMasterServer* master = test::FakeMasterServer::installIn(data.masterServer);
    ui::ServerBrowser& browser = *data.serverBrowser;
    test::InterfaceDriver screen(game);
    auto runUntil = [&](std::function<bool()> const& condition) { return game.runFramesUntil(condition); };
    auto drawn = [&](std::string const& text) {
        for (test::InterfaceDriver::Text const& run : screen.texts)
            if (run.text.find(text) != std::string::npos)
                return true;
        return false;
    };
    // The pointer on a text the last frame drew.
    auto placeOf = [&](std::string const& text) {
        test::InterfaceDriver::Text const* found = screen.findText(text);
        EXPECT_NE(found, nullptr) << text;
        return found ? ImVec2(found->position.x + 4, found->position.y + 6) : ImVec2(-1, -1);
    };
    // Replaces a field's text as a player does: a click into it, Ctrl+A, the new text.
    auto fill = [&](std::vector<std::string> const& field, std::string const& text) {
        ASSERT_TRUE(screen.click(field)) << testing::PrintToString(field);
        screen.holdCtrl(true);
        screen.key(SDL_SCANCODE_A);
        screen.holdCtrl(false);
        screen.type(text);
    };
    // A software-rendered frame on a loaded machine can take longer than a double-click allows.
    ImGui::GetIO().MouseDoubleClickTime = 10.0f;
    screen.frames(2);

    ASSERT_TRUE(screen.click({"Main Menu", "Join Game"}));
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
    ASSERT_TRUE(drawn("Brick Yard")) << "the row is drawn";

    // A click on the row selects it and asks for its details.
    ImVec2 const row = placeOf("Brick Yard");
    screen.clickAt(row);
    EXPECT_EQ(browser.selectedRow, 0);
    EXPECT_EQ(browser.address, "127.0.0.1");
    EXPECT_EQ(browser.port, server.port());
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
    fill({"Join Game", "Username"}, "Ann");
    EXPECT_EQ(browser.name, "Ann");
    screen.frame();
    ImVec2 const again = placeOf("Brick Yard");
    screen.clickAt(again);
    screen.clickAt(again);
    EXPECT_TRUE(runUntil([&] { return server.logHas("Client joined as guest with name Ann"); }))
        << server.stop().dump() << log.dump();
    // Files the server offers that this game folder lacks are taken, as a player joining would.
    ui::ContentDownloadWindow& offer = *data.contentDownloadWindow;
    ASSERT_TRUE(runUntil([&] { return game.arguments().connectionStage == ConnectionStage::inGame || offer.offered; }))
        << log.dump();
    if (game.arguments().connectionStage != ConnectionStage::inGame) {
        screen.frames(2);
        ASSERT_TRUE(screen.click({"Custom Content", "Join"}));
        ASSERT_TRUE(runUntil([&] { return game.arguments().connectionStage == ConnectionStage::inGame; }))
            << log.dump();
    }

    // Leaving brings the main menu back; "Start Game" hosts a silent game on port Q.
    screen.frames(2);
    screen.key(SDL_SCANCODE_ESCAPE);
    ASSERT_TRUE(data.escapeMenu->isOpen);
    ASSERT_TRUE(screen.click({"Escape Menu", "Leave Server"}));
    ASSERT_TRUE(
        runUntil([&] { return game.arguments().connectionStage == ConnectionStage::menu && data.mainMenu->isOpen; }));
    screen.frames(2);
    int const hostPort = test::freeLoopbackPort();
    ASSERT_TRUE(screen.click({"Main Menu", "Start Game"}));
    ASSERT_TRUE(runUntil([&] { return data.hostGameWindow->isOpen; }));
    screen.frames(2);
    fill({"Start Game", "Name"}, "Test Game");
    fill({"Start Game", "Port"}, std::to_string(hostPort));
    ASSERT_TRUE(screen.click({"Start Game", "Silent"}));
    ui::HostGameWindow const& host = *data.hostGameWindow;
    EXPECT_EQ(host.name, "Test Game");
    EXPECT_EQ(host.port, hostPort);
    EXPECT_FALSE(host.listed);
    ASSERT_TRUE(screen.click({"Start Game", "Start Game"}));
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
