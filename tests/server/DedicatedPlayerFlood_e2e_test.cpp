// One joined player of the real dedicated server (the default game) who repeats, as fast as his
// connection takes them, requests whose work reaches every other player: chat lines, the
// flashlight switch, voice frames. What the others receive, and what the log keeps, stays near
// what a person could cause, while the others' own requests go through whole.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>

#include "core/ProtocolIds.h"
#include "server/ChatRelay.h"
#include "server/DedicatedServerTestSupport.h"
#include "support/Messages.h"

namespace qvl::server::e2e {
namespace {

using bot::Bot;
using bot::BotEvent;

std::vector<std::string> logFrom(test::DedicatedServer const& server, size_t first) {
    std::vector<std::string> lines = server.logLines();
    return {lines.begin() + long(std::min(first, lines.size())), lines.end()};
}

size_t countHaving(std::vector<std::string> const& lines, std::string const& text) {
    return size_t(std::count_if(lines.begin(), lines.end(),
                                [&](std::string const& line) { return line.find(text) != std::string::npos; }));
}

// Packets of `type` received after record position `from` that `match` accepts.
size_t receivedAfter(Bot const& bot, size_t from, int type, Bot::Predicate const& match = {}) {
    size_t count = 0;
    for (size_t i = from; i < bot.record().size(); i++) {
        BotEvent const& event = bot.record()[i];
        count += event.kind == BotEvent::Kind::received && event.type() == type && (!match || match(event));
    }
    return count;
}

// Sends `count` requests made by `request(i)` in batches of 200, as fast as an attacker's
// connection takes them (some 30,000 in 4 s: ENet stalls a channel with far more reliable
// packets in flight), servicing every bot between batches, and waits until the server has them
// all; the seconds it took. `betweenBatches(batch)` runs after each batch.
template <typename Request>
double flood(Bot& flooder, int count, Request request, std::function<void(int)> const& betweenBatches = {}) {
    auto const start = std::chrono::steady_clock::now();
    for (int i = 0; i < count; i++) {
        request(i);
        if (i % 200 == 199) {
            Bot::pumpFor(25ms);
            if (betweenBatches)
                betweenBatches(i / 200);
        }
    }
    EXPECT_TRUE(flooder.waitForDelivery(120s)) << flooder.dump();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

class DedicatedPlayerFlood : public ::testing::Test {
protected:
    void SetUp() override {
        test::DedicatedServerOptions options;
        options.startScript = test::readFile(test::sourceDir() / "game/serverstart.lua");
        server = std::make_unique<test::DedicatedServer>(options);
        expectRunning(*server, server->start());
        watcher = joinedBot(*server, "Watcher");
        ann = joinedBot(*server, "Ann");
        flooder = joinedBot(*server, "Flooder");
        ASSERT_FALSE(HasFailure());
        // Everyone has his body (packet 11) before anything is counted.
        for (Bot* player : {watcher.get(), ann.get(), flooder.get()})
            ASSERT_TRUE(player->waitForAnywhere(wireId(ServerPacketId::movementSettings), {}, 20s)) << player->dump();
        Bot::pumpFor(500ms);
    }

    std::unique_ptr<test::DedicatedServer> server;
    std::unique_ptr<Bot> watcher, ann, flooder;
};

// Thirty thousand lines of 200 characters: the others receive a few of them, the log keeps a few
// lines a second (the lines let through and a count of those dropped), and the flooder is told
// why. Ann's conversation meanwhile arrives whole, and so does the flooder's own line once he
// waits a moment.
TEST_F(DedicatedPlayerFlood, ChatLinesFasterThanAnyoneTypesReachNoOne) {
    size_t const mark = watcher->record().size();
    size_t const logMark = server->logLines().size();
    std::string const filler(190, 'x');
    for (int line = 1; line <= 3; line++)
        ann->chat("hello " + std::to_string(line));
    // Ann goes on talking meanwhile, a line every forty batches (about a second).
    std::vector<std::string> annSaid = {"hello 1", "hello 2", "hello 3"};
    double const seconds = flood(
        *flooder, 30000, [&](int i) { flooder->chat(std::to_string(i) + filler); },
        [&](int batch) {
            if (batch % 40 == 20) {
                annSaid.push_back("still here " + std::to_string(batch));
                ann->chat(annSaid.back());
            }
        });
    Bot::pumpFor(1s);
    std::cout << "30000 chat lines sent in " << seconds << " s\n";

    size_t const relayed = receivedAfter(*watcher, mark, 6, chatContaining("Flooder: "));
    std::cout << relayed << " of them reached the watcher\n";
    EXPECT_LE(relayed, 5 + 2 * size_t(seconds + 2));
    EXPECT_GE(relayed, 5u);
    EXPECT_GE(annSaid.size(), 6u);
    for (std::string const& line : annSaid)
        EXPECT_EQ(receivedAfter(*watcher, mark, 6, chatLine("Ann: " + line)), 1u) << line;
    size_t const told = receivedAfter(*flooder, 0, 6, chatLine(chatTooFastNotice));
    EXPECT_GE(told, 1u);
    EXPECT_LE(told, size_t(seconds / 5) + 2);

    std::vector<std::string> const logged = logFrom(*server, logMark);
    size_t const flooderLines = countHaving(logged, "Flooder");
    std::cout << flooderLines << " log lines name the flooder\n";
    EXPECT_LE(flooderLines, 10 + 5 * size_t(seconds + 2));
    EXPECT_GE(countHaving(logged, "chat lines from Flooder: sent faster than anyone types"), 1u);

    // The bucket fills again while he waits.
    Bot::pumpFor(3s);
    watcher->skipToEnd();
    flooder->chat("sorry");
    EXPECT_TRUE(watcher->waitFor(wireId(ServerPacketId::chatMessage), chatLine("Flooder: sorry"), 10s))
        << watcher->dump();
}

// The flashlight switched twenty thousand times plays the others a few switch sounds (packet
// 20), and thirty thousand voice frames reach a listener beside the speaker at no more than the
// rate a microphone makes them; another player's switch and frames meanwhile arrive.
TEST_F(DedicatedPlayerFlood, SwitchesAndVoiceFramesAreHeldToWhatAPersonMakes) {
    size_t const mark = watcher->record().size();
    auto flashlight = [](bool on) {
        std::string request = qvl::test::message(RequestId::flashlightRequest, bytes({on ? 1 : 0}));
        request.append(12, '\0');
        return request;
    };
    double const switching = flood(*flooder, 20000, [&](int i) { flooder->sendRaw(flashlight(i % 2 == 0), 2); });
    ann->sendRaw(flashlight(true), 2);
    ann->waitForDelivery();
    Bot::pumpFor(1s);
    size_t const sounds = receivedAfter(*watcher, mark, 20);
    std::cout << "20000 switches in " << switching << " s: " << sounds << " sounds reached the watcher\n";
    EXPECT_LE(sounds, 1 + 6 + 3 * size_t(switching + 2));
    EXPECT_GE(sounds, 2u);

    size_t const voiceMark = watcher->record().size();
    std::string const frame(120, 'v');
    double const talking = flood(*flooder, 30000, [&](int i) { flooder->voice(0, uint16_t(i), frame); });
    Bot::pumpFor(1s);
    size_t const frames = receivedAfter(*watcher, voiceMark, 23);
    std::cout << "30000 voice frames in " << talking << " s: " << frames << " reached the watcher\n";
    EXPECT_LE(frames, 50 + 60 * size_t(talking + 2));
    EXPECT_GE(frames, 50u);
}

} // namespace
} // namespace qvl::server::e2e
