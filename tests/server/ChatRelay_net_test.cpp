#include "server/ChatRelay.h"

#include "core/ProtocolIds.h"
#include "server/HandlerTestSupport.h"
#include "support/Messages.h"

namespace qvl::server::test {
namespace {

class ChatRelay : public HandlerFixture {};

// Every player whose join data was sent gets the line, the sender included; the scripts see the
// command word lower-cased and the rest as typed.
TEST_F(ChatRelay, LinesReachEveryJoinedPlayerAfterTheListeners) {
    size_t ann = join("Ann"), bob = join("Bob");
    size_t joining = connect(); // no ClientData, no join data
    run("seen = {} function onChat(client, line) seen[#seen + 1] = client.id .. '|' .. line return client, line end "
        "registerEventListener('ClientChat', 'onChat')");
    drain();

    send(ann, chatRequest("/TP Ann Bob"));
    for (size_t player : {ann, bob}) {
        auto line = receive(player, wireId(ServerPacketId::chatMessage));
        ASSERT_TRUE(line) << player;
        EXPECT_EQ(line->bytes, chatPacket("Ann: /tp Ann Bob"));
        EXPECT_EQ(line->channel, 2u);
    }
    EXPECT_FALSE(receive(joining, wireId(ServerPacketId::chatMessage), 200ms));
    EXPECT_TRUE(log.has("Ann: /tp Ann Bob")) << log.dump();
    lua_getglobal(L(), "seen");
    lua_rawgeti(L(), -1, 1);
    EXPECT_EQ(std::string(lua_tostring(L(), -1)), std::to_string(record(ann)->netId) + "|Ann: /tp Ann Bob");
    lua_settop(L(), 0);

    // A connection that was not accepted cannot speak, not even to the scripts.
    send(joining, chatRequest("spoof"));
    EXPECT_FALSE(receive(ann, wireId(ServerPacketId::chatMessage), 300ms));
    EXPECT_FALSE(log.contains("spoof")) << log.dump();
}

// What the last listener leaves as the second value decides the line; a failing one blocks it.
TEST_F(ChatRelay, ListenersReplaceSuppressOrFailToReplaceTheLine) {
    size_t ann = join("Ann");
    run("reply = nil function onChat(client, line) if reply == 'keep' then return client, line end "
        "if reply == 'raise' then assert(false, 'filter broke') end "
        "return client, reply end registerEventListener('ClientChat', 'onChat')");
    drain();
    struct Case {
        char const* reply; // Lua expression
        std::optional<std::string> relayed;
        bool errorLine;
    } cases[] = {
        {"'keep'", "Ann: hello", false},  {"'shout'", "shout", false},
        {"''", std::nullopt, false},      {"5", "5", false},
        {"nil", "Ann: hello", true},      {"{}", "Ann: hello", true},
        {"true", "Ann: hello", true},     {"'a\\0b'", "a", false}, // a script text ends at its first zero byte
        {"'raise'", std::nullopt, false},                          // a filter that fails blocks the line it was handed
    };
    for (Case const& c : cases) {
        run(std::string("reply = ") + c.reply);
        log.clear();
        // The cases are about listeners, not about how fast Ann may talk.
        ClientData::of(record(ann)->clientData)->chatAllowance = RateAllowance(1000, 1000);
        send(ann, chatRequest("hello"));
        auto line = receive(ann, wireId(ServerPacketId::chatMessage), c.relayed ? 5000ms : 300ms);
        if (c.relayed) {
            ASSERT_TRUE(line) << c.reply;
            EXPECT_EQ(line->bytes, chatPacket(*c.relayed)) << c.reply;
        } else {
            EXPECT_FALSE(line) << c.reply;
        }
        EXPECT_EQ(log.has("First returned value for ClientChat event was not a string!"), c.errorLine)
            << c.reply << "\n"
            << log.dump();
        EXPECT_EQ(lua_gettop(L()), 0) << c.reply;
    }
}

// Lines past 255 bytes are cut; requests that do not hold the text they announce are dropped.
TEST_F(ChatRelay, LongLinesAreCutAndShortRequestsIgnored) {
    std::string longName(100, 'N');
    size_t player = join(longName);
    drain();
    std::string text(200, 't');
    send(player, chatRequest(text));
    auto line = receive(player, wireId(ServerPacketId::chatMessage));
    ASSERT_TRUE(line);
    EXPECT_EQ(line->bytes, chatPacket((longName + ": " + text).substr(0, 255)));

    log.clear();
    for (std::string const& request : {qvl::test::message(RequestId::chatMessageSent),
                                       qvl::test::message(RequestId::chatMessageSent, "\x0a"
                                                                                      "12345"),
                                       qvl::test::message(RequestId::chatMessageSent, "\x02"
                                                                                      "a")})
        send(player, request);
    EXPECT_FALSE(receive(player, wireId(ServerPacketId::chatMessage), 300ms));
    EXPECT_FALSE(log.contains(longName + ":")) << log.dump();
    EXPECT_TRUE(log.errors().empty()) << log.dump();

    // Without listeners the line goes out as built, bytes after the announced text ignored.
    send(player, qvl::test::message(RequestId::chatMessageSent, "\x02"
                                                                "hiXYZ"));
    line = receive(player, wireId(ServerPacketId::chatMessage));
    ASSERT_TRUE(line);
    EXPECT_EQ(line->bytes, chatPacket(longName + ": hi"));
}

// A name or text holding control bytes cannot write a line of its own into the log, neither
// through the relay's own line nor through a script that logs what it saw; the players still
// get the line as typed.
TEST_F(ChatRelay, ControlBytesAreEscapedInTheLogButRelayedAsTyped) {
    std::string const name = "Eve\rAnn";
    size_t eve = join(name);
    run("function onChat(client, line) info('script saw ' .. line) return client, line end "
        "registerEventListener('ClientChat', 'onChat')");
    drain();
    log.clear();
    std::string const text = "hi\nAnn has logged into the eval console\x1b[2J\\";
    send(eve, chatRequest(text));
    auto line = receive(eve, wireId(ServerPacketId::chatMessage));
    ASSERT_TRUE(line);
    EXPECT_EQ(line->bytes, chatPacket(name + ": " + text));
    std::string const escaped = "Eve\\rAnn: hi\\nAnn has logged into the eval console\\x1b[2J\\\\";
    EXPECT_TRUE(log.has(escaped)) << log.dump();
    EXPECT_TRUE(log.has("script saw " + escaped)) << log.dump();
    for (auto const& logged : log.lines)
        EXPECT_EQ(logged.text.find_first_of("\r\n\x1b"), std::string::npos) << logged.text;
}

} // namespace
} // namespace qvl::server::test
