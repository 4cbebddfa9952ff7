// Chat lines, prints, the vignette and the admin console of a client, as tables of hand-made
// packets, and chat lines held while the world loads.
#include <string>
#include <vector>

#include "ClientPacketFixture.h"
#include "client/Client.h"
#include "core/ProtocolIds.h"
#include "support/LogCapture.h"
#include "support/Messages.h"

namespace qvl::client {
namespace {

// Builds a print packet: one type byte, the time as 4 bytes in host order, three floats and the
// text as test::text encodes it. The fixed part is 1 + 4 + 12 = 17 bytes, which the cut cases
// below count on.
std::string print(int type, uint32_t ms, std::string const& body) {
    std::string bytes{char(type)};
    bytes.append(reinterpret_cast<char const*>(&ms), 4);
    for (float component : {1.0f, 0.5f, 0.25f})
        bytes.append(reinterpret_cast<char const*>(&component), 4);
    return bytes + test::text(body);
}

using MessagePackets = test::ClientPacketFixture;

// Held lines wait for the game and then show in arrival order; a suggestion is taken at once.
TEST_F(MessagePackets, ChatWhileLoadingAndSuggestions) {
    arguments.connectionStage = ConnectionStage::loading;
    std::unique_ptr<client::Client> client;
    {
        // The capture ends with this block, so it takes in only what is logged while the client is
        // built.
        qvl::test::LogCapture quiet;
        client = std::make_unique<client::Client>("127.0.0.1", 70000, 10000, nullptr);
    }
    // Puts a packet straight into the client's queue, so no connection is needed and the order of
    // the calls stands for the order of arrival. With flags 0 ENet copies the bytes, so a
    // temporary string may be passed.
    auto hold = [&](std::string const& bytes) {
        client->heldPackets.push_back(
            client::makeHeldServerPacket(10000, enet_packet_create(bytes.data(), bytes.size(), 0)));
    };
    hold(qvl::test::message(ServerPacketId::chatMessage) + test::text("first"));
    hold(qvl::test::message(ServerPacketId::chatSuggestion) + test::text("/help") + test::text("Lists the commands"));
    hold(qvl::test::message(ServerPacketId::chatMessage) + test::text("second"));
    // The suggestion sits between two chat lines that must wait, so this pass also shows that a
    // waiting packet does not block the ones behind it.
    client->tryApplyHeldPackets(data, sim, arguments);
    EXPECT_TRUE(data.chatWindow->messages.empty());
    ASSERT_EQ(data.chatWindow->suggestions.size(), 1u);
    // The slash of "/help" is not kept in the name.
    EXPECT_EQ(data.chatWindow->suggestions[0].name, "help");
    EXPECT_EQ(data.chatWindow->suggestions[0].line, "Lists the commands");
    arguments.connectionStage = ConnectionStage::inGame;
    client->tryApplyHeldPackets(data, sim, arguments);
    EXPECT_EQ(std::vector<std::string>(data.chatWindow->messages.begin(), data.chatWindow->messages.end()),
              (std::vector<std::string>{"first", "second"}));
    EXPECT_TRUE(client->heldPackets.empty());
    client.reset();

    // The length byte says 5 but only 3 characters follow. The literals stay apart because a, b
    // and c are hex digits: "\x05abc" would be read as one long escape.
    EXPECT_TRUE(apply(qvl::test::message(ServerPacketId::chatSuggestion) + test::text("/x") + "\x05" +
                      "abc")); // the description runs past the end
    EXPECT_EQ(data.chatWindow->suggestions.size(), 1u);
}

TEST_F(MessagePackets, AdminLoginResults) {
    ui::DebugMenu& menu = *data.debugMenu;
    sim.evalPassword = "secret";
    menu.authenticateRequested = true;

    arguments.connectionStage = ConnectionStage::menu; // back in the menu: dropped, nothing touched
    // The same bytes are sent again below once the stage is inGame, so the stage alone makes the
    // difference.
    EXPECT_TRUE(apply(qvl::test::message(ServerPacketId::evalLoginResponse, "\xff")));
    EXPECT_FALSE(menu.adminLoggedIn);
    arguments.connectionStage = ConnectionStage::inGame;

    EXPECT_TRUE(apply(qvl::test::message(ServerPacketId::evalLoginResponse, "\xff")));
    EXPECT_TRUE(menu.adminLoggedIn);
    EXPECT_FALSE(menu.authenticateRequested);
    // The explicit length keeps the zero byte; a plain "\x00" literal would turn into an empty
    // string and send no result at all.
    EXPECT_TRUE(apply(qvl::test::message(ServerPacketId::evalLoginResponse, std::string("\x00", 1))));
    EXPECT_EQ(menu.passwordStatus, "Wrong password!");
    EXPECT_EQ(sim.evalPassword, "");
    EXPECT_TRUE(menu.adminLoggedIn); // the flag keeps its value

    EXPECT_TRUE(apply(qvl::test::message(ServerPacketId::evalLoginResponse, "\x01")));
    EXPECT_EQ(menu.passwordStatus, "Refused: the server's eval password is still the default.");

    // Emptied first, so that the check at the end can tell that an unknown result writes no
    // status.
    menu.passwordStatus.clear();
    qvl::test::LogCapture log;
    EXPECT_TRUE(apply(qvl::test::message(ServerPacketId::evalLoginResponse, "\x02")));
    EXPECT_EQ(log.errors(), std::vector<std::string>{"Strange response for EvalLoginResponse packet from server"});
    EXPECT_TRUE(menu.adminLoggedIn);
    EXPECT_EQ(menu.passwordStatus, "");
}

TEST_F(MessagePackets, ConsoleLinesPrintsVignetteAndTickTimes) {
    struct Line {
        int flags;
        bool error, debug;
    };
    // Bit 0 marks an error and bit 1 a debug line. 0xfd has every bit but bit 1 set, so it must
    // give an error without debug: the higher bits are ignored.
    for (Line row : std::vector<Line>{{3, true, true}, {0xfd, true, false}, {2, false, true}}) {
        EXPECT_TRUE(
            apply(std::string{char(wireId(ServerPacketId::consoleLine)), char(row.flags)} + test::text("line")));
        // Stops the test here if nothing was logged, since back() on an empty container is
        // undefined.
        ASSERT_FALSE(data.debugMenu->logLines.empty());
        EXPECT_EQ(data.debugMenu->logLines.back().isError, row.error) << row.flags;
        EXPECT_EQ(data.debugMenu->logLines.back().isDebug, row.debug) << row.flags;
        EXPECT_EQ(data.debugMenu->logLines.back().text, "line");
    }

    ui::UserInterface& ui = *data.userInterface;
    EXPECT_TRUE(apply(print(wireId(ServerPacketId::bottomPrint), 1000, "bottom one")));
    EXPECT_TRUE(apply(print(wireId(ServerPacketId::bottomPrint), 2000, "bottom two")));
    // A second bottom print replaces the first instead of joining it.
    EXPECT_EQ(ui.shownPrints(0), std::vector<std::string>{"bottom two"});
    EXPECT_TRUE(apply(print(wireId(ServerPacketId::centerPrint), 3000, "")));
    // The 17 fixed bytes and the single length byte of an empty text.
    EXPECT_EQ(print(wireId(ServerPacketId::centerPrint), 3000, "").size(), 18u);
    EXPECT_EQ(ui.shownPrints(0), (std::vector<std::string>{"", "bottom two"}));
    // The whole packet would be 18 + 3 = 21 bytes, so 20 leave off the last letter.
    EXPECT_TRUE(
        apply(print(wireId(ServerPacketId::centerPrint), 3000, "cut").substr(0, 20))); // the text runs past the end
    EXPECT_EQ(ui.shownPrints(0).size(), 2u);

    std::string vignette{char(wireId(ServerPacketId::vignette))};
    for (float value : {1.0f, 0.0f, 0.0f, 0.5f, 0.8f})
        vignette.append(reinterpret_cast<char const*>(&value), 4);
    uint32_t ms = 1500;
    vignette.append(reinterpret_cast<char const*>(&ms), 4);
    // A value no packet sets: it must survive the cut packet and drop to 0 only when a whole one
    // restarts the effect. The whole packet is 1 + 5 * 4 + 4 = 25 bytes, so the cut one lacks a
    // single byte of the duration.
    sim.vignetteElapsed = 700;
    EXPECT_TRUE(apply(vignette.substr(0, 24)));
    EXPECT_FLOAT_EQ(sim.vignetteElapsed, 700);
    EXPECT_TRUE(apply(vignette));
    EXPECT_FLOAT_EQ(sim.vignetteElapsed, 0);
    EXPECT_FLOAT_EQ(sim.vignetteDurationMs, 1500);
    EXPECT_FLOAT_EQ(sim.vignetteStrength, 0.8f);
    EXPECT_FLOAT_EQ(sim.vignetteColor[3], 0.5f);

    std::string ticks{char(wireId(ServerPacketId::serverPerformanceDetails))};
    for (float value : {12.5f, 3.25f})
        ticks.append(reinterpret_cast<char const*>(&value), 4);
    // One byte short of the 1 + 2 * 4 = 9 needed. The maximum arrived whole in bytes 1 to 4, yet
    // it is not taken: both values are set or neither.
    EXPECT_TRUE(apply(ticks.substr(0, 8)));
    EXPECT_FLOAT_EQ(sim.serverTickMaxMs, 0);
    EXPECT_TRUE(apply(ticks));
    EXPECT_FLOAT_EQ(sim.serverTickMaxMs, 12.5f);
    EXPECT_FLOAT_EQ(sim.serverTickMeanMs, 3.25f);
}

} // namespace
} // namespace qvl::client
