// Building as a player builds, end to end: the real client, started on a hot bar and a paint
// colour it remembers, picks, paints, moves, plants, wrenches, prints and undoes bricks on the
// real dedicated server through the keyboard, the mouse and the wheel; a bot in the same game
// sees every change (label e2e).
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <SDL2/SDL.h>
#include <glm/vec4.hpp>
#include <gtest/gtest.h>
#include <imgui.h>

#include "Bot.h"
#include "client/LoopClient.h"
#include "graphics/RenderContext.h"
#include "server/DedicatedServerTestSupport.h"
#include "support/ClientProcess.h"
#include "support/ClientTurns.h"
#include "support/DedicatedServer.h"
#include "support/InProcessClient.h"
#include "support/InterfaceDriver.h"
#include "support/LogCapture.h"
#include "support/PrivateDisplay.h"
#include "support/Screenshot.h"
#include "tools/PlayerListWindow.h"
#include "tools/PrintMenu.h"
#include "tools/WrenchDialog.h"
#include "ui/ChatWindow.h"
#include "ui/InputMap.h"

namespace qvl {
namespace {

using namespace std::chrono_literals;
using server::e2e::bytes;

// Every player gets a body beside the origin and a camera looking straight down on it: the
// ghost brick appears where the view's centre meets the
// ground, and "forward" on the keyboard is -z.
std::string const buildScript = server::e2e::placedPlayerScript;

// Beside the build script: a shipped 1x2 flat print brick out of the camera's view, whose print
// menu the chat line "/print" opens (listeners get the line as relayed: "<name>: <text>").
char const* const printScript = R"(
printBrick = addSpecialBrick(20, 0, 20, "1x2fprint", 1, 1, 1, 1)
function printCommand(client, line)
    if line == client:getName() .. ": /print" then
        client:openPrintMenu(printBrick)
    end
    return client, line
end
registerEventListener("ClientChat", "printCommand")
)";

// The next packet 17 or 18 Bob receives.
std::optional<bot::BotEvent> nextBrickChange(bot::Bot& bob) {
    return bob.waitFor(
        -1, [](bot::BotEvent const& event) { return event.type() == 17 || event.type() == 18; }, 60s);
}

// Waits until `count` lines of the client's log hold `text` (the client logs a key's press in the
// frame that takes it, and flushes its log at the end of every frame), keeping Bob serviced.
bool waitForLines(test::ClientProcess& client, std::string const& text, size_t count) {
    auto const deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline && client.running()) {
        size_t seen = 0;
        for (std::string const& line : client.log().lines())
            seen += line.find(text) != std::string::npos;
        if (seen >= count)
            return true;
        bot::Bot::pumpFor(20ms);
    }
    return false;
}

// The one brick of a packet 17 from its position on: x, y, z, the sizes, the angle and the
// colour (bytes 4 to 17 of the record), and the type.
std::string placedBytes(bot::BotEvent const& added) { return added.bytes.substr(3 + 4, 14); }

TEST(BuildingTools, APlayerPicksPaintsMovesPlantsAndUndoesBricks) {
    test::DedicatedServerOptions serverOptions;
    serverOptions.startScript = buildScript;
    test::DedicatedServer server(serverOptions);
    ASSERT_EQ(server.start(), test::ServerStart::running) << server.stop().dump();
    test::ClientOptions options;
    options.username = "Ann";
    options.arguments = {"qvl://127.0.0.1:" + std::to_string(server.port())};
    // Slot 1 holds a basic 2x2 brick three plates tall; the paint is opaque red.
    options.state = {{"hotbar/slot1/filled", true},
                     {"hotbar/slot1/width", 2},
                     {"hotbar/slot1/height", 3},
                     {"hotbar/slot1/length", 2},
                     {"hotbar/slot1/name", std::string("2x2")},
                     {"hotbar/slot1/special", false},
                     {"hotbar/color", glm::vec4(1, 0, 0, 1)},
                     {"hotbar/material", std::string("None")}};
    options.allowedErrors = {"SDL_GL_SetSwapInterval failed"};
    test::ClientProcess ann(options);
    ASSERT_EQ(ann.start(), test::ClientStart::running) << ann.stop().dump();
    ASSERT_TRUE(server.waitForLog("Placed Ann")) << ann.stop().dump();
    // Bob joins once the client is up: a bot is serviced only while the test calls it, and the
    // client's start can outlast the connection's timeout.
    auto bob = std::make_unique<bot::Bot>("127.0.0.1", static_cast<unsigned>(server.port()));
    ASSERT_TRUE(bob->join("Bob").loaded()) << bob->dump();
    bob->skipToEnd();
    ASSERT_TRUE(ann.focus());

    // The share of red pixels in the 12 x 12 box at the screen's centre, once the screen has
    // been drawn again.
    auto centreRed = [&](char const* name) {
        auto picture = ann.screenshot(name);
        if (!picture)
            return -1.0;
        bot::Bot::pumpFor(100ms);
        return picture->share(picture->width / 2 - 6, picture->height / 2 - 6, 12, 12,
                              [](test::Rgb pixel) { return pixel[0] >= pixel[1] + 60 && pixel[0] >= pixel[2] + 60; });
    };
    // The first slot's brick appears under the view's centre, and with it the ghost's status
    // line in the heads-up display's orange under the frame counter. A press that came before
    // the camera did chooses the slot with nothing under the view: the next press puts it away
    // and the one after shows it.
    auto statusLine = [&] {
        auto picture = ann.screenshot("ghost");
        bot::Bot::pumpFor(100ms);
        return picture && picture->share(8, 24, 220, 24, [](test::Rgb pixel) {
            return test::near(pixel, test::Rgb{255, 190, 0}, 4);
        }) > 0.02;
    };
    ASSERT_FALSE(statusLine());
    bool shown = false;
    for (int press = 0; press < 7 && !shown; press++) {
        ASSERT_TRUE(ann.key("1"));
        auto const until = std::chrono::steady_clock::now() + 3s;
        while (!shown && std::chrono::steady_clock::now() < until)
            shown = statusLine();
    }
    ASSERT_TRUE(shown) << ann.stop().dump();
    // Planted there.
    ASSERT_TRUE(ann.key("Return"));
    auto first = nextBrickChange(*bob);
    ASSERT_TRUE(first) << bob->dump() << ann.stop().dump() << server.stop().dump();
    ASSERT_EQ(first->type(), 17);
    ASSERT_EQ(first->size(), 3u + 23u);
    EXPECT_EQ(first->u16(1), 1);
    EXPECT_EQ(placedBytes(*first), bytes({0xFF, 0xFF, 0, 0, 0xFF, 0xFF, 2, 3, 2, 0, 0xFF, 0, 0, 0xFF}))
        << "a 2x2 brick three plates tall at (-1, 0, -1) in the remembered red";
    EXPECT_EQ(first->u16(3 + 19), 0) << "a basic brick";

    // Seen from above, the planted brick fills the middle of the screen in red. The ghost, as
    // red and in the same place, is put away first; shown again it stands where it was.
    auto waitForStatusLine = [&](bool wanted) {
        auto const until = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < until)
            if (statusLine() == wanted)
                return true;
        return false;
    };
    ASSERT_TRUE(ann.key("1"));
    ASSERT_TRUE(waitForStatusLine(false)) << "the ghost put away" << ann.stop().dump();
    double share = 0;
    auto const shotDeadline = std::chrono::steady_clock::now() + 60s;
    while (share < 0.5 && std::chrono::steady_clock::now() < shotDeadline)
        share = centreRed("planted");
    EXPECT_GE(share, 0.5);
    ASSERT_TRUE(ann.key("1"));
    ASSERT_TRUE(waitForStatusLine(true)) << "the ghost shown again" << ann.stop().dump();

    // The paint key shows the palette at the red; one wheel step down takes the next red,
    // two steps forward move the ghost 2 studs along -z, and Return plants it. Each key waits
    // for the frame that took the one before: the wheel goes to the palette only once it shows.
    ASSERT_TRUE(ann.key("e"));
    ASSERT_TRUE(waitForLines(ann, "Key E pressed", 1)) << ann.stop().dump();
    // Not at the centre, where the locked pointer already is: xdotool would wait for a move.
    ASSERT_TRUE(ann.click(options.screenWidth / 2 + 40, options.screenHeight / 2 + 40, 5));
    for (int step = 1; step <= 2; step++) {
        // A tap, not a hold: the ghost steps again for a key held half a second, and a busy
        // machine's frames are that slow, so a key held until the log shows its step would step
        // twice. A tap that comes and goes between two frames steps once.
        ASSERT_TRUE(ann.key("i"));
        ASSERT_TRUE(waitForLines(ann, "Ghost brick stepped to", static_cast<size_t>(step))) << ann.stop().dump();
    }
    ASSERT_TRUE(ann.key("Return"));
    auto second = nextBrickChange(*bob);
    ASSERT_TRUE(second) << bob->dump() << ann.stop().dump();
    ASSERT_EQ(second->type(), 17);
    ASSERT_EQ(second->size(), 3u + 23u);
    EXPECT_EQ(placedBytes(*second), bytes({0xFF, 0xFF, 0, 0, 0xFD, 0xFF, 2, 3, 2, 0, 0xE6, 0, 0, 0xFF}))
        << "at (-1, 0, -3) in the palette's next red";
    uint32_t const secondId = second->u32(3);
    EXPECT_NE(secondId, first->u32(3));

    // Ctrl+Z takes the second brick away again.
    ASSERT_TRUE(ann.key("ctrl+z"));
    auto removed = nextBrickChange(*bob);
    ASSERT_TRUE(removed) << bob->dump() << ann.stop().dump();
    ASSERT_EQ(removed->type(), 18);
    ASSERT_EQ(removed->size(), 1u + 2u + 1u + 4u);
    EXPECT_EQ(removed->u16(1), 1);
    EXPECT_EQ(removed->u32(4), secondId);

    test::ClientEnd end = ann.stop();
    EXPECT_EQ(end.process.exitStatus, 0) << end.dump();
    EXPECT_EQ(end.unexpectedErrors, std::vector<std::string>{}) << end.dump();
}

// The record of a brick in a packet 17 of one brick: its id, byte 18 (bit 0: colliding) and print.
struct AddedBrick {
    uint32_t id;
    uint8_t flags;
    uint16_t print;
};
std::optional<AddedBrick> addedBrick(bot::BotEvent const& event) {
    if (event.type() != 17 || event.size() != 3u + 23u || event.u16(1) != 1)
        return std::nullopt;
    return AddedBrick{event.u32(3), event.u8(3 + 18), event.u16(3 + 21)};
}

// The client in this process (Ann) plants a brick, wrenches it through the dialog, prints the
// print brick through the chat's "/print" and the typed letter, undoes her brick and opens the
// player list; Bob, a bot, sees each change, and as an admin counts the bricks named "door".
TEST(BuildingTools, APlayerWrenchesAndPrintsBricksAndListsThePlayers) {
    std::string const password = "wrench-and-print-63";
    test::DedicatedServerOptions serverOptions;
    serverOptions.startScript = buildScript + printScript;
    serverOptions.settings = {{"hosting/useevalpassword", true}, {"hosting/evalpassword", password}};
    test::DedicatedServer server(serverOptions);
    ASSERT_EQ(server.start(), test::ServerStart::running) << server.stop().dump();

    test::PrivateDisplay display(1024, 768);
    ASSERT_TRUE(display.ready());
    test::LogCapture log;
    test::InProcessClient ann(test::ClientProfile::low,
                              {{"graphics/startresolutionx", 1024}, {"graphics/startresolutiony", 768}},
                              {{"hotbar/slot1/filled", true},
                               {"hotbar/slot1/width", 2},
                               {"hotbar/slot1/height", 3},
                               {"hotbar/slot1/length", 2},
                               {"hotbar/slot1/name", std::string("2x2")},
                               {"hotbar/slot1/special", false},
                               {"hotbar/color", glm::vec4(1, 0, 0, 1)},
                               {"hotbar/material", std::string("None")}});
    ASSERT_TRUE(ann.started()) << log.dump();
    client::ClientProgramData& data = ann.programData();
    // Bob is serviced while he waits; meanwhile Ann's frames go on (never inside one of hers).
    test::ClientTurns turns(ann); // goes after Bob, before Ann
    auto stoppedServer = [&] { return turns.stopped(server); };
    auto annUntil = [&](std::function<bool()> const& done) { return turns.until(done); };
    test::InterfaceDriver driver(ann);
    ASSERT_TRUE(ann.joinServer(static_cast<unsigned>(server.port()), "Ann", driver)) << log.dump() << stoppedServer();

    // Ann's frames go on while the server answers her.
    ASSERT_TRUE(annUntil([&] { return server.logHas("Placed Ann"); })) << log.dump() << stoppedServer();
    auto bob = std::make_unique<bot::Bot>("127.0.0.1", static_cast<unsigned>(server.port()));
    ASSERT_TRUE(bob->join("Bob").loaded()) << bob->dump();
    // The print brick comes with the join.
    auto printBrickAdded = bob->waitForAnywhere(17, [](bot::BotEvent const& event) { return bool(addedBrick(event)); });
    ASSERT_TRUE(printBrickAdded) << bob->dump();
    std::optional<AddedBrick> const printBrick = addedBrick(*printBrickAdded);
    bob->skipToEnd();
    ui::InputMap& keys = *data.inputMap;
    auto keyOf = [&](ui::InputCommand command) { return keys.getKeyBind(command); };
    ASSERT_EQ(keyOf(ui::InputCommand::wrench), SDL_SCANCODE_INSERT);
    ASSERT_EQ(keyOf(ui::InputCommand::playerList), SDL_SCANCODE_F2);

    // Slot 1's brick under the view's centre (a press before the camera came shows nothing, the
    // next puts it away), then planted.
    for (int press = 0; press < 7 && !data.ghostBrick.shown; press++) {
        driver.key(SDL_SCANCODE_1);
        annUntil([&] { return data.ghostBrick.shown; });
    }
    ASSERT_TRUE(data.ghostBrick.shown) << log.dump();
    driver.key(SDL_SCANCODE_RETURN);
    auto planted = nextBrickChange(*bob);
    ASSERT_TRUE(planted) << bob->dump() << log.dump();
    std::optional<AddedBrick> door = addedBrick(*planted);
    ASSERT_TRUE(door);
    EXPECT_EQ(door->flags & 1, 1) << "planted colliding";
    // The ghost put away, so that the wrench ray meets the planted brick.
    driver.key(SDL_SCANCODE_1);
    ASSERT_TRUE(annUntil([&] { return !data.ghostBrick.shown; }));

    // The wrench key held and a click with the mouse locked open "Wrench" on the brick.
    tools::WrenchDialog& wrench = *data.wrenchDialog;
    data.renderContext->mouseLocked = true;
    driver.hold(keyOf(ui::InputCommand::wrench), true);
    driver.frame();
    turns.leftClickInGame(driver);
    driver.hold(keyOf(ui::InputCommand::wrench), false);
    ASSERT_TRUE(annUntil([&] { return wrench.isOpen; })) << log.dump();
    driver.frames(3);
    ImVec2 position, size;
    ASSERT_TRUE(driver.windowRect("Wrench", position, size));
    EXPECT_FALSE(data.renderContext->mouseLocked) << "the dialog releases the mouse";
    ASSERT_TRUE(driver.click({"Wrench", "Settings", "Colliding"}));
    ASSERT_TRUE(driver.click({"Wrench", "Settings", "Name"}));
    driver.type("door");
    driver.frame();
    ASSERT_TRUE(driver.click({"Wrench", "Settings", "Has light"}));
    driver.frames(5); // the light's settings make the dialog taller, which moves "Apply"
    ASSERT_TRUE(driver.click({"Wrench", "Apply"}));
    EXPECT_FALSE(wrench.isOpen);

    // Bob sees the brick again without collision, and a light made for it.
    auto uncollided = bob->waitFor(
        17,
        [&](bot::BotEvent const& event) {
            auto added = addedBrick(event);
            return added && added->id == door->id;
        },
        60s);
    ASSERT_TRUE(uncollided) << bob->dump() << log.dump();
    EXPECT_EQ(addedBrick(*uncollided)->flags & 1, 0) << "colliding cleared";
    EXPECT_TRUE(bob->waitForAnywhere(
        3,
        [](bot::BotEvent const& event) {
            return event.size() > 2 && event.u8(1) == 5; // a light
        },
        60s))
        << bob->dump();
    bob->evalLogin(password);
    ASSERT_TRUE(bob->waitFor(7, [](bot::BotEvent const& event) { return event.size() == 2 && event.u8(1) == 255; }))
        << bob->dump();
    bob->eval("info(getNumNamedBricks(\"door\"))");
    // The console line is the logged text itself: exactly "1", not an error nor a debug line.
    EXPECT_TRUE(bob->waitFor(8, [](bot::BotEvent const& event) {
        return event.size() > 2 && event.u8(1) == 0 && event.shortString(2) == "1";
    })) << bob->dump();
    bob->skipToEnd();

    // "/print" in the chat opens the print menu on the print brick; a typed "a" prints its letter.
    tools::PrintMenu& prints = *data.printMenu;
    ui::ChatWindow& chat = *data.chatWindow;
    driver.key(keyOf(ui::InputCommand::chat));
    ASSERT_TRUE(annUntil([&] { return chat.typing; })) << log.dump();
    driver.frames(3); // the chat's box takes the keyboard
    driver.type("/print");
    ASSERT_TRUE(annUntil([&] { return chat.typedText() == "/print"; })) << chat.typedText();
    driver.key(SDL_SCANCODE_RETURN);
    ASSERT_TRUE(annUntil([&] { return prints.isOpen; })) << log.dump() << bob->dump() << stoppedServer();
    driver.frames(2);
    driver.type("a");
    // The shipped pack folder Print_Letters_Default names its prints "Letters/...".
    auto const& announced = ann.world().serverPrintNames;
    auto letterA = std::find(announced.begin(), announced.end(), "Letters/a");
    ASSERT_NE(letterA, announced.end());
    uint16_t const printNumber = ann.world().serverPrintIndices.at(static_cast<size_t>(letterA - announced.begin()));
    auto printed = bob->waitFor(
        17,
        [&](bot::BotEvent const& event) {
            auto added = addedBrick(event);
            return added && added->id == printBrick->id;
        },
        60s);
    ASSERT_TRUE(printed) << bob->dump() << log.dump();
    EXPECT_EQ(addedBrick(*printed)->print, printNumber);
    bob->skipToEnd();

    // Ctrl+Z takes Ann's brick away again.
    driver.frames(2);
    driver.holdCtrl(true);
    driver.key(SDL_SCANCODE_Z);
    driver.holdCtrl(false);
    auto removed = nextBrickChange(*bob);
    ASSERT_TRUE(removed) << bob->dump() << log.dump();
    ASSERT_EQ(removed->type(), 18);
    EXPECT_EQ(removed->u32(4), door->id);

    // F2 shows both players, Ann's own row highlighted.
    driver.key(keyOf(ui::InputCommand::playerList));
    ASSERT_TRUE(annUntil([&] { return data.playerListWindow->players.size() == 2; }));
    driver.frames(3);
    ASSERT_TRUE(driver.windowRect("Players (2)###Player List", position, size)) << log.dump();
    ImVec4 highlight = ImGui::GetStyleColorVec4(ImGuiCol_HeaderHovered);
    highlight.w = 0.6f;
    ImU32 const ownRow = ImGui::GetColorU32(highlight);
    test::InterfaceDriver::Text const* annRow = nullptr;
    for (auto const& text : driver.texts)
        if (text.text == "Ann" && text.list.find("Player List") != std::string::npos)
            annRow = &text;
    ASSERT_NE(annRow, nullptr);
    bool highlighted = false;
    for (auto const& shape : driver.shapes)
        highlighted = highlighted || (shape.colour == ownRow && shape.min.y <= annRow->position.y + 2 &&
                                      shape.max.y >= annRow->position.y + 8);
    EXPECT_TRUE(highlighted) << "Ann's row has the highlight behind it";

    bob.reset();
    turns.end();
    ann.endClient();
    test::ServerEnd end = server.stop();
    EXPECT_EQ(end.process.exitStatus, 0) << end.dump();
}

} // namespace
} // namespace qvl
