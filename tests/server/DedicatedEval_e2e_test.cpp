// The eval console of the real dedicated server, used by test bots in this process.
#include "core/ProtocolIds.h"
#include "server/DedicatedServerTestSupport.h"
#include "support/Messages.h"

namespace qvl::server::e2e {
namespace {

using bot::Bot;
using bot::BotEvent;

test::DedicatedServerOptions consoleOptions(std::string const& password) {
    test::DedicatedServerOptions options;
    options.startScript = boxScript;
    options.settings = {{"hosting/useevalpassword", true}, {"hosting/evalpassword", password}};
    return options;
}

// A console line (packet 8: flags, then the text) whose text ends with `text`.
bot::Bot::Predicate consoleLineEnding(std::string text) {
    return [text = std::move(text)](BotEvent const& event) {
        std::string line = event.shortString(2);
        return line.size() >= text.size() && line.compare(line.size() - text.size(), text.size(), text) == 0;
    };
}

// With the shipped default password the console stays shut: the start says so, and every login
// gets the one answer that says why (result 1, whatever password it tried, so it confirms no
// guess); no statement runs.
TEST(DedicatedServerEval, TheDefaultPasswordKeepsTheConsoleShut) {
    test::DedicatedServer server(consoleOptions("plumtree"));
    expectRunning(server, server.start());
    EXPECT_TRUE(
        test::anyLineHas(server.errorLines(),
                         "Eval password protection is enabled, but the password is still the default 'plumtree' "
                         "(or empty). Set a real password in Settings, under Hosting, then restart the server. Eval "
                         "console logins are refused until then."));
    auto ann = joinedBot(server, "Ann");
    ASSERT_FALSE(HasFailure());
    ann->evalLogin("plumtree");
    ann->evalLogin("");
    ann->eval("info('ran')", "plumtree");
    // The chat line sent after them comes back after whatever they caused.
    ann->chat("done");
    ASSERT_TRUE(ann->waitFor(wireId(ServerPacketId::chatMessage), chatLine("Ann: done"))) << ann->dump();
    auto const answers = ann->received(wireId(ServerPacketId::evalLoginResponse));
    ASSERT_EQ(answers.size(), 2u) << ann->dump();
    for (auto const& answer : answers)
        EXPECT_EQ(answer.bytes, (std::string{char(wireId(ServerPacketId::evalLoginResponse)), char(1)})) << ann->dump();
    EXPECT_TRUE(ann->received(wireId(ServerPacketId::consoleLine)).empty()) << ann->dump();
    EXPECT_FALSE(server.logHas("INPUT"));
    EXPECT_FALSE(server.logHas("failed to log into the eval console"));
    EXPECT_EQ(server.stop().process.exitStatus, 0);
}

// With a real password: a wrong one is refused, the right one makes an administrator whose
// statements run and whose console shows the log; five wrong ones cost the connection.
TEST(DedicatedServerEval, LoginsStatementsAndTheFifthFailure) {
    test::DedicatedServer server(consoleOptions("hunter2"));
    expectRunning(server, server.start());
    EXPECT_FALSE(test::anyLineHas(server.errorLines(), "Eval password protection is enabled"));
    auto ann = joinedBot(server, "Ann");
    auto bob = joinedBot(server, "Bob");
    ASSERT_FALSE(HasFailure());
    ann->skipToEnd();
    bob->skipToEnd();

    ann->evalLogin("hunter3");
    auto answer = ann->waitFor(wireId(ServerPacketId::evalLoginResponse));
    ASSERT_TRUE(answer) << ann->dump();
    EXPECT_EQ(answer->bytes, qvl::test::message(ServerPacketId::evalLoginResponse, bytes({0})));
    EXPECT_TRUE(server.waitForLog("Ann failed to log into the eval console"));

    ann->evalLogin("hunter2");
    answer = ann->waitFor(wireId(ServerPacketId::evalLoginResponse));
    ASSERT_TRUE(answer) << ann->dump();
    EXPECT_EQ(answer->bytes, qvl::test::message(ServerPacketId::evalLoginResponse, bytes({255})));
    for (Bot* player : {ann.get(), bob.get()})
        EXPECT_TRUE(player->waitForAnywhere(wireId(ServerPacketId::chatMessage),
                                            chatLine("Ann has logged into the eval console")))
            << player->dump();
    EXPECT_TRUE(ann->waitForAnywhere(wireId(ServerPacketId::playerAbilities), [](BotEvent const& event) {
        return event.bytes == qvl::test::message(ServerPacketId::playerAbilities, bytes({7, 100}));
    })) << ann->dump();

    ann->eval("info(1+1)");
    EXPECT_TRUE(ann->waitFor(wireId(ServerPacketId::consoleLine), consoleLineEnding("INPUT info(1+1)"))) << ann->dump();
    EXPECT_TRUE(ann->waitFor(wireId(ServerPacketId::consoleLine), consoleLineEnding("2"))) << ann->dump();
    EXPECT_TRUE(bob->received(wireId(ServerPacketId::consoleLine)).empty()) << bob->dump();

    // Ann's success cleared her failure; Bob's fifth wrong guess is answered and then kicked.
    for (int guess = 1; guess <= 5; guess++) {
        bob->evalLogin("guess" + std::to_string(guess));
        auto refused = bob->waitFor(wireId(ServerPacketId::evalLoginResponse));
        ASSERT_TRUE(refused) << guess << "\n" << bob->dump();
        EXPECT_EQ(refused->bytes, qvl::test::message(ServerPacketId::evalLoginResponse, bytes({0})));
        if (guess < 5) {
            EXPECT_FALSE(bob->disconnectCode()) << guess;
        }
    }
    EXPECT_EQ(bob->waitForDisconnect(), std::optional<int>(1002)) << bob->dump();
    EXPECT_TRUE(server.waitForLog("Client 127.0.0.1 (Bob) failed to log into the eval console 5 times, kicking."));
    EXPECT_TRUE(ann->connected());

    test::ServerEnd end = server.stop();
    EXPECT_EQ(end.process.exitStatus, 0) << end.dump();
    EXPECT_EQ(ann->waitForDisconnect(5s), std::optional<int>(1001));
}

} // namespace
} // namespace qvl::server::e2e
