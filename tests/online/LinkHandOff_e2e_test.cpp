// A "qvl://" link given to a second copy of the game reaches the copy already running, between
// real processes. The copies share a link port of the test's own (QVL_LINK_PORT), so no game
// running on the machine and no parallel test takes part.
#include <string>

#include <gtest/gtest.h>

#include "Bot.h"
#include "core/ProtocolIds.h"
#include "support/ClientProcess.h"
#include "support/DedicatedServer.h"
#include "support/TestSupport.h"

namespace qvl::online {
namespace {

using namespace std::chrono_literals;

std::vector<std::string> const allowedClientErrors = {"SDL_GL_SetSwapInterval failed",
                                                      "xdg-mime couldn't make it what opens qvl:// links"};

bot::Bot::Predicate chatLine(std::string text) {
    return [text = std::move(text)](bot::BotEvent const& event) { return event.shortString(1) == text; };
}

TEST(LinkHandOffProcess, ASecondCopyHandsItsLinkToTheRunningGame) {
    test::DedicatedServer server;
    ASSERT_EQ(server.start(), test::ServerStart::running);
    std::string const link = "qvl://127.0.0.1:" + std::to_string(server.port());

    test::ClientOptions taking;
    taking.settings = {{"network/openlinks", true}};
    taking.allowedErrors = allowedClientErrors;
    std::string const linkPort = std::to_string(test::freeLoopbackPort());
    taking.environment = {{"QVL_LINK_PORT", linkPort}};
    test::ClientProcess first(taking);
    ASSERT_EQ(first.start(), test::ClientStart::running) << first.stop().dump();
    EXPECT_FALSE(first.log().has("Another copy of the game is taking qvl:// links"));

    // Bob joins only now and is serviced from here on: the client's start does not service bots,
    // and a bot left unanswered for some seconds (a busy machine's start) is dropped by the server.
    bot::Bot bob("127.0.0.1", static_cast<unsigned>(server.port()));
    ASSERT_TRUE(bob.join("Bob").loaded()) << bob.dump();

    test::TempDir elsewhere;
    test::ChildProcess handing(
        QVL_EXECUTABLE, {link}, elsewhere.path(), elsewhere.path() / "output.txt",
        {{"HOME", elsewhere.str()}, {"XDG_DATA_HOME", elsewhere.str()}, {"QVL_LINK_PORT", linkPort}},
        test::StandardInput::endOfFile);
    bot::Bot::waitUntil([&] { return !handing.running(); }, 30s);
    test::ProcessResult second = handing.wait(1s);
    EXPECT_EQ(second.exitStatus, 0) << second.output;
    EXPECT_NE(second.output.find("The game was already open, handed it " + link), std::string::npos) << second.output;

    EXPECT_TRUE(bot::Bot::waitUntil([&] { return first.log().has("Joining " + link + " from outside the game"); }, 60s))
        << first.stop().dump();
    EXPECT_TRUE(bob.waitFor(wireId(ServerPacketId::chatMessage), chatLine("Tester connected."))) << bob.dump();

    test::ClientProcess third(taking);
    ASSERT_EQ(third.start(), test::ClientStart::running) << third.stop().dump();
    EXPECT_TRUE(third.log().has("Another copy of the game is taking qvl:// links, this one won't hear about them"));
    EXPECT_TRUE(third.running());

    test::ClientEnd thirdEnd = third.stop();
    EXPECT_EQ(thirdEnd.process.exitStatus, 0) << thirdEnd.dump();
    test::ClientEnd firstEnd = first.stop();
    EXPECT_EQ(firstEnd.process.exitStatus, 0) << firstEnd.dump();
    EXPECT_EQ(firstEnd.unexpectedErrors, std::vector<std::string>{}) << firstEnd.dump();
}

} // namespace
} // namespace qvl::online
