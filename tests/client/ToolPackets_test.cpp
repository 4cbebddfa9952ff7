// Server packets 30 (wrench dialog), 41 (click action), 42 (print menu) and 47 (player list) as
// the client applies them: bytes written by hand, their waits and their refusals.
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ClientPacketFixture.h"
#include "bricks/Brick.h"
#include "bricks/BrickHolder.h"
#include "client/packets/PlayerListPacket.h"
#include "support/LogCapture.h"
#include "support/Messages.h"
#include "tools/ClickAction.h"
#include "tools/ClickActionPlayer.h"
#include "tools/PlayerListWindow.h"
#include "tools/PrintMenu.h"
#include "tools/WrenchDialog.h"

namespace qvl::client {
namespace {

using test::text;
using test::u16;
using test::u32;

// Feeds hand-built server packets to the client's handlers through the fixture's apply and checks
// the window or player state each one leaves behind. apply gives false for a packet held until the
// game starts, and true for one that is finished with, even when its content was refused. The
// tests therefore move arguments.connectionStage from loading to inGame and send the same bytes
// again; the player list alone is applied while loading. Cut packets follow the good ones, to show
// that a refusal keeps the earlier state or leaves the window shut, and the captured log tells
// which refusals are reported.
class ToolPackets : public test::ClientPacketFixture {
protected:
    ToolPackets() {
        data.wrenchDialog = std::make_shared<tools::WrenchDialog>();
        // With a null first argument the menu has no pictures to show: the print menu test expects
        // one null icon per print.
        data.printMenu = std::make_shared<tools::PrintMenu>(nullptr, &data.printTypes);
        data.playerListWindow = std::make_shared<tools::PlayerListWindow>();
    }
    qvl::test::LogCapture log;
};

// Lays out one player row in wire order: id, admin byte, ping, seconds since joining, then name
// and score as texts with their length in front.
std::string row(uint32_t id, bool admin, uint16_t ping, uint32_t seconds, std::string const& name,
                std::string const& score) {
    return u32(id) + char(admin ? 1 : 0) + u16(ping) + u32(seconds) + text(name) + text(score);
}

TEST_F(ToolPackets, PlayerListRowsReplaceTheListOnlyWhenWhole) {
    tools::PlayerListWindow& window = *data.playerListWindow;
    arguments.connectionStage = ConnectionStage::loading; // applied at once, also while loading
    // The count byte says three rows, but the one with id 0xffffffff is left out, so two players
    // remain in the order sent.
    ASSERT_TRUE(apply(qvl::test::message(ServerPacketId::playerList, "\x03") +
                      row(1, true, 65535, 59, "Ann", "10 points") + row(0xffffffffu, false, 0, 0, "", "") +
                      row(2, false, 20, 3600, "Bob", "")));
    ASSERT_EQ(window.players.size(), 2u);
    EXPECT_EQ(window.players[0].name, "Ann");
    EXPECT_TRUE(window.players[0].admin);
    // The largest 16-bit ping must come through unchanged rather than turn negative.
    EXPECT_EQ(window.players[0].pingMs, 65535);
    EXPECT_EQ(window.players[0].scoreText, "10 points");
    EXPECT_EQ(window.players[1].netId, 2);
    EXPECT_EQ(window.players[1].secondsJoined, 3600u);
    EXPECT_EQ(window.title(), "Players (2)###Player List");

    std::string whole = qvl::test::message(ServerPacketId::playerList, "\x02") + row(5, false, 1, 1, "Cy", "") +
                        row(6, false, 1, 1, "Di", "ab");
    // Dropping two bytes removes "ab" but keeps its length, so the second row can't be read. The
    // complete first row, Cy, must not reach the window either.
    ASSERT_TRUE(apply(whole.substr(0, whole.size() - 2)));
    EXPECT_EQ(window.players.size(), 2u) << "a last row without its score text leaves the rows";
    EXPECT_EQ(window.players[0].name, "Ann");
    ASSERT_TRUE(apply(qvl::test::message(ServerPacketId::playerList)));
    EXPECT_EQ(window.players.size(), 2u) << "a packet of one byte is ignored";
    // The explicit length of 1 is needed: built from the bare literal, the string would end at the
    // zero and carry no count byte.
    ASSERT_TRUE(apply(qvl::test::message(ServerPacketId::playerList, std::string("\x00", 1))));
    EXPECT_TRUE(window.players.empty()) << "a count of 0 empties the list";
    // The cut list and the one-byte packet were both dropped without an error in the log.
    EXPECT_TRUE(log.errors().empty());
}

// From a minute on the seconds are dropped, not rounded, so 3599 is still "59m". 7500 is 2 x 3600
// + 5 x 60, shown as "2h 5m", and hours run on past a day: 360000 gives "100h 0m".
TEST_F(ToolPackets, PlayerListTimes) {
    struct Case {
        uint32_t seconds;
        char const* shown;
    } const cases[] = {{0, "0s"},       {59, "59s"},     {60, "1m"},         {3599, "59m"},
                       {3600, "1h 0m"}, {7500, "2h 5m"}, {360000, "100h 0m"}};
    for (Case const& c : cases)
        EXPECT_EQ(tools::PlayerListWindow::formatTime(c.seconds), c.shown) << c.seconds;
}

TEST_F(ToolPackets, ClickActionWaitsForTheGameAndReadsFloatsSafely) {
    tools::ClickActionPlayer& player = *data.clickActionPlayer;
    float const nan = std::numeric_limits<float>::quiet_NaN();
    float const infinity = std::numeric_limits<float>::infinity();
    // Item 9, serial 1, no repeat, limit 0, one light step at 0: 1000 ms, offset 0, colour NaN,
    // brightness infinite, corona 0.
    std::string packet = qvl::test::message(ServerPacketId::setClickAction) + u32(9) + u32(1) + u16(0) + char(0) +
                         char(1) + u16(0) + char(3) + u16(1000) + test::floats({0, 0, 0, nan, nan, nan, infinity, 0});
    arguments.connectionStage = ConnectionStage::loading;
    EXPECT_FALSE(apply(packet)) << "held while loading";
    EXPECT_EQ(player.action.itemId, tools::ClickAction::noItem);
    arguments.connectionStage = ConnectionStage::inGame;
    ASSERT_TRUE(apply(packet));
    ASSERT_EQ(player.action.itemId, 9u);
    ASSERT_EQ(player.action.steps.size(), 1u);
    // A colour that is not a number falls back to white, and an infinite brightness to 0.
    EXPECT_EQ(player.action.steps[0].color, glm::vec3(1.0f));
    EXPECT_EQ(player.action.steps[0].brightness, 0.0f);

    std::string tooBright = packet;
    float const huge = 1e9f;
    // Brightness and corona are the last two floats of four bytes each, so brightness starts eight
    // bytes before the end.
    std::memcpy(tooBright.data() + tooBright.size() - 8, &huge, 4);
    ASSERT_TRUE(apply(tooBright));
    // A finite but huge value is capped, 1e9 to 100000, unlike the infinite one, which became 0.
    EXPECT_EQ(player.action.steps[0].brightness, 100000.0f);

    // One byte short, the last float is incomplete and the whole packet is refused.
    ASSERT_TRUE(apply(packet.substr(0, packet.size() - 1)));
    EXPECT_EQ(log.errors(), std::vector<std::string>{"Malformed click action packet"});
    EXPECT_EQ(player.action.itemId, 9u) << "the action stays";
    ASSERT_TRUE(apply(qvl::test::message(ServerPacketId::setClickAction) + u32(0xffffffffu) + u32(2) + u16(0) +
                      char(0) + char(0)));
    EXPECT_EQ(player.action.itemId, tools::ClickAction::noItem) << "item -1 clears it";
}

TEST_F(ToolPackets, PrintMenuOpensOnTheAnnouncedPrints) {
    // The packet carries only the brick and its current print; the menu takes its choices from
    // this list, in the same order and with "a" and "A" kept apart.
    sim.serverPrintNames = {"Letters/a", "Letters/A", "Letters/-and"};
    std::string packet = qvl::test::message(ServerPacketId::openPrintMenu) + u32(9) + text("Letters/a");
    arguments.connectionStage = ConnectionStage::loading;
    EXPECT_FALSE(apply(packet));
    EXPECT_FALSE(data.printMenu->isOpen);
    arguments.connectionStage = ConnectionStage::inGame;
    ASSERT_TRUE(apply(packet));
    EXPECT_TRUE(data.printMenu->isOpen);
    EXPECT_EQ(data.printMenu->brickId, 9);
    EXPECT_EQ(data.printMenu->currentPrint, "Letters/a");
    EXPECT_EQ(data.printMenu->printNames, sim.serverPrintNames);
    EXPECT_EQ(data.printMenu->icons, (std::vector<graphics::Texture*>{nullptr, nullptr, nullptr}));

    // Closed first, so that the check at the end shows the short packet did not open it.
    data.printMenu->close();
    // The text announces nine characters and only eight are left.
    ASSERT_TRUE(apply(packet.substr(0, packet.size() - 1)));
    EXPECT_EQ(log.errors(), std::vector<std::string>{"Print menu packet was too short"});
    EXPECT_FALSE(data.printMenu->isOpen);
}

TEST_F(ToolPackets, WrenchDialogOfABasicBrick) {
    bricks::Brick brick;
    brick.id = 7;
    brick.width = 2;
    brick.length = 4;
    brick.height = 3;
    // The packet names the brick by id alone; the size in the dialog's title comes from this brick
    // in the simulation.
    ASSERT_TRUE(sim.bricks->addFromServer(brick));
    // Brick 7, colliding, no name, no attachment parts, light id -1, no spawn names: 14 bytes.
    std::string packet = qvl::test::message(ServerPacketId::openWrenchDialog) + u32(7) + char(1) + char(0) + char(0) +
                         char(0) + u32(0xffffffffu) + char(0);
    // The "no count byte" case below keeps 13 bytes, which drops exactly the last field only while
    // this size holds.
    ASSERT_EQ(packet.size(), 14u);
    arguments.connectionStage = ConnectionStage::loading;
    EXPECT_FALSE(apply(packet)) << "waits for the game";
    arguments.connectionStage = ConnectionStage::inGame;
    ASSERT_TRUE(apply(packet));
    tools::WrenchDialog& dialog = *data.wrenchDialog;
    EXPECT_TRUE(dialog.isOpen);
    EXPECT_EQ(dialog.title, "2x4 brick, 3 plates tall");
    EXPECT_EQ(dialog.settings.brickId, 7u);
    EXPECT_TRUE(dialog.settings.colliding);
    // The id is read as signed, so 0xffffffff arrives as -1.
    EXPECT_EQ(dialog.settings.lightId, -1);

    // The first case promises nine characters and sends four, and expects no log entry. The second
    // announces two spawn names, of which "Jeep" is whole and the next has two of its five
    // characters; it and the third must log the error.
    struct Case {
        char const* what;
        std::string bytes;
        std::vector<std::string> errors;
    } const cases[] = {
        {"a name past the end",
         qvl::test::message(ServerPacketId::openWrenchDialog) + u32(8) + char(1) + char(9) + "door",
         {}},
        {"cut inside its spawn names",
         qvl::test::message(ServerPacketId::openWrenchDialog) + u32(8) + char(1) + char(0) + char(0) + char(0) +
             u32(0xffffffffu) + char(2) + text("Jeep") + char(5) + "Ta",
         {"Wrench dialog packet was too short"}},
        {"no count byte", packet.substr(0, 13), {"Wrench dialog packet was too short"}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        // The good packet above left the dialog open, which would hide whether a bad one opens it.
        dialog.close();
        // Captured errors add up, so each case starts from an empty log to see only its own.
        log.clear();
        ASSERT_TRUE(apply(c.bytes));
        EXPECT_FALSE(dialog.isOpen);
        EXPECT_EQ(log.errors(), c.errors);
    }
}

} // namespace
} // namespace qvl::client
