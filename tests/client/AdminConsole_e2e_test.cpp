// The admin console end to end: the client in this process joins the real dedicated server,
// logs into its eval console through the debug menu and runs a statement there. Run under
// xvfb-run with LIBGL_ALWAYS_SOFTWARE=1.
#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <SDL2/SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include "support/DedicatedServer.h"
#include "support/InProcessClient.h"
#include "support/InterfaceDriver.h"
#include "support/LogCapture.h"
#include "support/PrivateDisplay.h"
#include "ui/DebugMenu.h"
#include "ui/InputMap.h"

namespace qvl::client {
namespace {

// One object type, so the client's loading ends and the game starts.
constexpr char const* consoleServerScript = "newDynamicType('box', 'Assets/cube/cube.txt', 1, 1, 1)\n";

// The client in this process with room for the debug menu, joined to `server` as Ann, with the
// console's login view open; `password` typed and "Authenticate" pressed.
struct ConsolePlayer {
    explicit ConsolePlayer(test::DedicatedServer& server) {
        EXPECT_TRUE(game.started()) << log.dump();
        // Files the server offers that this game folder lacks are taken, as a player joining would.
        joined = game.joinServer(static_cast<unsigned>(server.port()), "Ann", driver);
        EXPECT_TRUE(joined) << log.dump();
    }
    void clickText(std::string const& text, float dx) {
        test::InterfaceDriver::Text const* found = driver.findText(text);
        ASSERT_NE(found, nullptr) << text;
        driver.clickAt(ImVec2(found->position.x + dx, found->position.y + 6));
    }
    void logIn(std::string const& password) {
        driver.frames(3);
        driver.key(game.programData().inputMap->getKeyBind(ui::InputCommand::openDebugWindow));
        driver.frames(2);
        ASSERT_TRUE(menu.isOpen);
        clickText("Console", 4);
        ASSERT_TRUE(driver.drawnText("You need to log into the server as admin to use this feature."));
        clickText("Password", -20); // the field left of its label
        driver.type(password);
        clickText("Authenticate", 4);
    }

    test::LogCapture log;
    test::InProcessClient game{test::ClientProfile::low,
                               {{"graphics/startresolutionx", 1024}, {"graphics/startresolutiony", 768}}};
    test::InterfaceDriver driver{game};
    ui::DebugMenu& menu = *game.programData().debugMenu;
    bool joined = false;
};

TEST(AdminConsole, LogsInAndRunsAStatementOnTheServer) {
    std::string const password = "tangerine-41";
    test::DedicatedServerOptions options;
    options.settings = {{"hosting/useevalpassword", true}, {"hosting/evalpassword", password}};
    options.startScript = consoleServerScript;
    test::DedicatedServer server(options);
    ASSERT_EQ(server.start(), test::ServerStart::running) << server.stop().dump();

    test::PrivateDisplay display(1024, 768);
    ASSERT_TRUE(display.ready());
    ConsolePlayer player(server);
    ASSERT_TRUE(player.joined) << server.stop().dump();
    ASSERT_NO_FATAL_FAILURE(player.logIn(password));
    test::LogCapture& log = player.log;
    test::InProcessClient& game = player.game;
    test::InterfaceDriver& driver = player.driver;
    ui::DebugMenu& menu = player.menu;
    auto clickText = [&](std::string const& text, float dx) { player.clickText(text, dx); };
    ASSERT_TRUE(game.runFramesUntil([&] { return menu.adminLoggedIn; })) << log.dump() << server.stop().dump();
    driver.frames(2);
    EXPECT_FALSE(driver.drawnText("You need to log into the server as admin to use this feature."));

    clickText("<- Lua", -20);
    driver.type("info(1+1)");
    driver.key(SDL_SCANCODE_RETURN);
    auto answered = [&] {
        return std::any_of(menu.logLines.begin(), menu.logLines.end(),
                           [](loggerLine const& line) { return line.text == "2"; });
    };
    ASSERT_TRUE(game.runFramesUntil(answered)) << log.dump() << server.stop().dump();
    driver.frames(2);
    // The console's log region.
    test::InterfaceDriver::Text const *statement = nullptr, *answer = nullptr;
    for (test::InterfaceDriver::Text const& text : driver.texts)
        if (text.list.find("debugScroll") != std::string::npos) {
            if (text.text == "info(1+1)" && !statement)
                statement = &text;
            if (text.text == "2")
                answer = &text;
        }
    ASSERT_NE(statement, nullptr);
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(statement->colour, ImGui::ColorConvertFloat4ToU32(ImVec4(0, 1, 0, 1)));
    EXPECT_GT(answer->position.y, statement->position.y);

    // A statement that logs more in one tick than a packet or two can carry: the console holds
    // what the server's log holds for it, its echo, every line and the whole of a long one.
    std::string const busy = "for i = 1, 300 do info('line ' .. i) end info(string.rep('x', 300) .. 'end')";
    menu.logLines.clear();
    menu.statement = busy;
    menu.statementRequested = true;
    auto ended = [&] {
        return std::any_of(menu.logLines.begin(), menu.logLines.end(),
                           [](loggerLine const& line) { return line.text.ends_with("end"); });
    };
    ASSERT_TRUE(game.runFramesUntil(ended)) << log.dump() << server.stop().dump();
    std::vector<std::string> lines;
    for (loggerLine const& line : menu.logLines)
        lines.push_back(line.text);
    auto echo = std::find(lines.begin(), lines.end(), "INPUT " + busy);
    ASSERT_NE(echo, lines.end());
    ASSERT_GE(lines.end() - echo, 303);
    for (int i = 1; i <= 300; i++)
        EXPECT_EQ(echo[i], "line " + std::to_string(i));
    EXPECT_EQ(echo[301] + echo[302], std::string(300, 'x') + "end");

    game.endClient();
    test::ServerEnd end = server.stop();
    EXPECT_EQ(end.process.exitStatus, 0) << end.dump();
}

// A login the server turns down, or never answers since its console is off, says so under the
// password field, the place the player pressed "Authenticate".
TEST(AdminConsole, ARefusedLoginSaysWhyInTheConsole) {
    struct Case {
        char const* what;
        std::vector<test::GameSetting> settings;
        char const* status;
    };
    std::vector<Case> const cases = {
        {"a wrong password",
         {{"hosting/useevalpassword", true}, {"hosting/evalpassword", std::string("tangerine-41")}},
         "Wrong password!"},
        {"the console off", {}, "The server didn't answer. Its admin console may be off."},
        {"the console on with the default password",
         {{"hosting/useevalpassword", true}, {"hosting/evalpassword", std::string("plumtree")}},
         "Refused: the server's eval password is still the default."},
    };
    test::PrivateDisplay display(1024, 768);
    ASSERT_TRUE(display.ready());
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        test::DedicatedServerOptions options;
        options.settings = c.settings;
        options.startScript = consoleServerScript;
        test::DedicatedServer server(options);
        ASSERT_EQ(server.start(), test::ServerStart::running) << server.stop().dump();
        ConsolePlayer player(server);
        ASSERT_TRUE(player.joined) << server.stop().dump();
        ASSERT_NO_FATAL_FAILURE(player.logIn("guess-1"));
        test::LogCapture& log = player.log;
        test::InProcessClient& game = player.game;
        test::InterfaceDriver& driver = player.driver;
        ui::DebugMenu& menu = player.menu;
        ASSERT_TRUE(
            game.runFramesUntil([&] { return menu.passwordStatus == c.status; }, 16.0f, std::chrono::seconds(10)))
            << menu.passwordStatus << log.dump();
        driver.frames(2);
        EXPECT_TRUE(driver.drawnText(c.status));
        EXPECT_FALSE(menu.adminLoggedIn);

        game.endClient();
        EXPECT_EQ(server.stop().process.exitStatus, 0);
    }
}

} // namespace
} // namespace qvl::client
