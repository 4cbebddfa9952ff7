#include "server/EvalConsole.h"

#include "core/ProtocolIds.h"
#include "server/HandlerTestSupport.h"
#include "support/ByteComparisonSpy.h"
#include "support/Messages.h"

namespace qvl::server::test {
namespace {

std::string loginRequest(std::string const& password) {
    return qvl::test::message(RequestId::attemptEvalLogin) + static_cast<char>(password.size()) + password;
}
std::string statementRequest(std::string const& statement, std::string const& password) {
    std::string bytes = qvl::test::message(RequestId::parseEvalCommand);
    bytes += static_cast<char>(statement.size() & 0xff);
    bytes += static_cast<char>(statement.size() >> 8);
    return bytes + statement + static_cast<char>(password.size()) + password;
}
std::string const loginAnswer(unsigned char result) {
    return qvl::test::message(ServerPacketId::evalLoginResponse) + static_cast<char>(result);
}

// A server whose console is on with a real password, Ann and Bob joined. Every connection is made
// from this machine; none is the hosting client's own unless a test says so.
class EvalConsole : public HandlerFixture {
protected:
    void SetUp() override {
        HandlerFixture::SetUp();
        applyEvalConsoleSettings(pd, true, "hunter2");
        ann = join("Ann");
        bob = join("Bob");
        for (auto const& joined : server->clients)
            joined->isLocal = false;
        run("logins = {} function onLogin(client) logins[#logins + 1] = client.id return client end "
            "registerEventListener('ClientAdminLogin', 'onLogin')");
        drain();
        log.clear();
    }
    int logins() {
        lua_getglobal(L(), "logins");
        auto count = static_cast<int>(luaL_len(L(), -1));
        lua_settop(L(), 0);
        return count;
    }
    // The texts of the console lines (packet 8) the player receives within `wait`.
    std::vector<std::string> consoleLines(size_t index, std::chrono::milliseconds wait = 300ms) {
        settle(wait);
        std::vector<std::string> texts;
        for (auto const& packet : players.at(index).inbox)
            if (packet.bytes.size() >= 3 && packet.bytes[0] == wireId(ServerPacketId::consoleLine))
                texts.push_back(packet.bytes.substr(3));
        players.at(index).inbox.clear();
        return texts;
    }
    static bool holds(std::vector<std::string> const& texts, std::string const& text) {
        return std::find(texts.begin(), texts.end(), text) != texts.end();
    }

    size_t ann = 0, bob = 0;
};

TEST_F(EvalConsole, LoginsAreAnsweredAndAnnounced) {
    qvl::test::ByteComparisonSpy spy; // a password is compared in constant time
    send(ann, loginRequest("Hunter2"));
    auto answer = receive(ann, wireId(ServerPacketId::evalLoginResponse));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->bytes, loginAnswer(0));
    ASSERT_EQ(qvl::test::ByteComparisonSpy::calls().size(), 1u);
    EXPECT_EQ(qvl::test::ByteComparisonSpy::calls()[0].bytesRead, 7u) << "the first byte differs, yet all are read";
    EXPECT_TRUE(log.has("Ann failed to log into the eval console")) << log.dump();
    EXPECT_FALSE(record(ann)->admin);
    EXPECT_FALSE(receive(ann, wireId(ServerPacketId::playerAbilities), 100ms));

    pd.playerListDirty = false;
    send(ann, loginRequest("hunter2"));
    answer = receive(ann, wireId(ServerPacketId::evalLoginResponse));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->bytes, loginAnswer(255));
    EXPECT_EQ(answer->channel, 2u);
    EXPECT_TRUE(record(ann)->admin);
    EXPECT_TRUE(pd.playerListDirty);
    auto abilities = receive(ann, wireId(ServerPacketId::playerAbilities));
    ASSERT_TRUE(abilities);
    EXPECT_EQ(abilities->bytes, qvl::test::message(ServerPacketId::playerAbilities, "\x07\x64"));
    for (size_t player : {ann, bob}) {
        auto chat = receive(player, wireId(ServerPacketId::chatMessage));
        ASSERT_TRUE(chat) << player;
        EXPECT_EQ(chat->bytes, chatPacket("Ann has logged into the eval console"));
    }
    EXPECT_TRUE(log.has("Ann has logged into the eval console"));
    EXPECT_EQ(logins(), 1);
    EXPECT_FALSE(record(bob)->admin);
    EXPECT_EQ(lua_gettop(L()), 0);

    // From now on Ann's console shows the log; Bob's does not.
    info("a line for the console");
    EXPECT_TRUE(holds(consoleLines(ann), "a line for the console"));
    EXPECT_FALSE(receive(bob, wireId(ServerPacketId::consoleLine), 100ms));

    // An empty password (a 2-byte request) and a cut one are not logins at all.
    log.clear();
    send(bob, qvl::test::message(RequestId::attemptEvalLogin, std::string("\x00", 1)));
    send(bob, qvl::test::message(RequestId::attemptEvalLogin, "\x07"
                                                              "hunter"));
    EXPECT_FALSE(receive(bob, wireId(ServerPacketId::evalLoginResponse), 300ms));
    EXPECT_FALSE(log.contains("failed to log into")) << log.dump();
}

TEST_F(EvalConsole, StatementsRunForLoggedInPlayersWithThePassword) {
    send(ann, statementRequest("ran = 1", "hunter2")); // not logged in yet
    settle(200ms);
    EXPECT_TRUE(log.has("Client Ann tried to do an eval statement without being logged in somehow.")) << log.dump();
    send(ann, loginRequest("hunter2"));
    ASSERT_TRUE(receive(ann, wireId(ServerPacketId::evalLoginResponse)));
    consoleLines(ann);

    send(ann, statementRequest("info(1+1)", "hunter2"));
    auto lines = consoleLines(ann);
    EXPECT_TRUE(holds(lines, "INPUT info(1+1)")) << log.dump();
    EXPECT_TRUE(holds(lines, "2")) << log.dump();

    // The password travels with every statement.
    log.clear();
    qvl::test::ByteComparisonSpy spy;
    send(ann, statementRequest("ran = 1", "Hunter2"));
    settle(200ms);
    ASSERT_EQ(qvl::test::ByteComparisonSpy::calls().size(), 1u);
    EXPECT_EQ(qvl::test::ByteComparisonSpy::calls()[0].bytesRead, 7u);
    EXPECT_TRUE(log.has("Client Ann tried to do an eval statement with the wrong password.")) << log.dump();
    lua_getglobal(L(), "ran");
    EXPECT_TRUE(lua_isnil(L(), -1));
    lua_settop(L(), 0);

    // A syntax error gives one error line, Lua's message, after the echo.
    log.clear();
    send(ann, statementRequest("x = = 1", "hunter2"));
    settle(200ms);
    ASSERT_EQ(log.errors().size(), 1u) << log.dump();
    EXPECT_NE(log.errors()[0].find("unexpected symbol near '='"), std::string::npos) << log.dump();
    ASSERT_FALSE(log.lines.empty());
    EXPECT_EQ(log.lines.front().text, "INPUT x = = 1");

    // Results are dropped; a later event gets exactly its own values.
    run("function onChat(client, line) gotValues = select('#', client, line) return client, line end "
        "registerEventListener('ClientChat', 'onChat')");
    send(ann, statementRequest("return 1, 2, 3", "hunter2"));
    send(ann, chatRequest("after"));
    ASSERT_TRUE(receive(ann, wireId(ServerPacketId::chatMessage)));
    EXPECT_EQ(lua_gettop(L()), 0);
    lua_getglobal(L(), "gotValues");
    EXPECT_EQ(lua_tointeger(L(), -1), 2);
    lua_settop(L(), 0);

    // A zero byte ends what runs; a raised error value that is not text is not logged.
    log.clear();
    send(ann, statementRequest(std::string("zeroRan = 1\0zeroRan = 2", 23), "hunter2"));
    send(ann, statementRequest("assert(false, {})", "hunter2"));
    settle(200ms);
    EXPECT_TRUE(log.has("INPUT zeroRan = 1")) << log.dump();
    EXPECT_TRUE(log.errors().empty()) << log.dump();
    lua_getglobal(L(), "zeroRan");
    EXPECT_EQ(lua_tointeger(L(), -1), 1);
    lua_settop(L(), 0);

    // Packets that do not hold what they announce are dropped: one whose password length byte
    // would lie at the very end, and one cut inside the password.
    log.clear();
    std::string noPasswordByte = statementRequest("cutRan = 1", "");
    noPasswordByte.pop_back();
    std::string cutPassword = statementRequest("cutRan = 1", "hunter2");
    cutPassword.pop_back();
    for (std::string const& request :
         {noPasswordByte, cutPassword, qvl::test::message(RequestId::parseEvalCommand, std::string("\x01\x00", 2))})
        send(ann, request);
    settle(200ms);
    EXPECT_FALSE(log.contains("INPUT")) << log.dump();
    EXPECT_TRUE(log.errors().empty()) << log.dump();
}

// A console switched on with the default password takes no login, and says why (result 1) so
// that the player does not take the server for one whose console is off; the password is not
// even compared. A console that is off still answers nothing.
TEST_F(EvalConsole, AWeakPasswordRefusesLoginsSayingWhy) {
    applyEvalConsoleSettings(pd, true, "plumtree");
    for (std::string password : {"plumtree", "", " ", "hunter2"}) {
        send(ann, loginRequest(password));
        auto answer = receive(ann, wireId(ServerPacketId::evalLoginResponse), 2s);
        ASSERT_TRUE(answer) << password;
        EXPECT_EQ(answer->bytes, loginAnswer(1)) << password;
    }
    EXPECT_FALSE(record(ann)->admin);
    EXPECT_FALSE(log.contains("failed to log into")) << log.dump();

    applyEvalConsoleSettings(pd, false, "hunter2");
    send(ann, loginRequest("hunter2"));
    EXPECT_FALSE(receive(ann, wireId(ServerPacketId::evalLoginResponse), 300ms));
}

// Players not yet accepted have no name to answer for: they can neither log in nor run anything.
TEST_F(EvalConsole, ConnectionsNotAcceptedAreIgnored) {
    size_t joining = connect();
    auto stranger = record(joining);
    send(joining, loginRequest("hunter2"));
    EXPECT_FALSE(receive(joining, wireId(ServerPacketId::evalLoginResponse), 300ms));
    EXPECT_FALSE(stranger->admin);
    EXPECT_FALSE(receive(ann, wireId(ServerPacketId::chatMessage), 100ms)) << "no announcement";
    EXPECT_EQ(logins(), 0);

    // Not even with the flags of an administrator on a server that trusts its host.
    pd.localAdmin = true;
    stranger->isLocal = true;
    stranger->admin = true;
    send(joining, statementRequest("strangerRan = 1", "hunter2"));
    settle(200ms);
    lua_getglobal(L(), "strangerRan");
    EXPECT_TRUE(lua_isnil(L(), -1));
    lua_settop(L(), 0);
    EXPECT_FALSE(log.contains("INPUT")) << log.dump();
}

// Guessing costs the connection after five failures, and the count follows the address, so a
// new connection does not start afresh; ten minutes later the address may try again.
TEST_F(EvalConsole, FiveFailedLoginsKickAndTheCountOutlivesTheConnection) {
    uint32_t now = 4294967000u; // near the wrap of the millisecond counter
    pd.evalLoginFailures.clock = [&now] { return now; };

    // A success clears earlier failures.
    send(ann, loginRequest("wrong"));
    ASSERT_TRUE(receive(ann, wireId(ServerPacketId::evalLoginResponse)));
    send(ann, loginRequest("hunter2"));
    ASSERT_TRUE(receive(ann, wireId(ServerPacketId::evalLoginResponse)));

    for (int attempt = 1; attempt <= 5; attempt++) {
        now += 1000;
        send(bob, loginRequest("guess" + std::to_string(attempt)));
        auto answer = receive(bob, wireId(ServerPacketId::evalLoginResponse));
        ASSERT_TRUE(answer) << attempt;
        EXPECT_EQ(answer->bytes, loginAnswer(0)) << attempt;
        if (attempt < 5) {
            EXPECT_EQ(players[bob].lostCode, 0) << attempt;
        }
    }
    EXPECT_EQ(waitForKick(bob), 1002);
    EXPECT_TRUE(log.has("Client 127.0.0.1 (Bob) failed to log into the eval console 5 times, kicking.")) << log.dump();
    EXPECT_EQ(players[ann].lostCode, 0);

    // Back under another name: even the right password is refused and the connection kicked.
    size_t again = join("Bobby");
    record(again)->isLocal = false;
    drain();
    send(again, loginRequest("hunter2"));
    auto answer = receive(again, wireId(ServerPacketId::evalLoginResponse));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->bytes, loginAnswer(0));
    EXPECT_EQ(waitForKick(again), 1002);
    EXPECT_FALSE(record(again)->admin);

    // Once the oldest failure is ten minutes old, one more try is allowed.
    now += PasswordFailures::windowMs - 4000;
    size_t later = join("Bob");
    record(later)->isLocal = false;
    drain();
    send(later, loginRequest("hunter2"));
    answer = receive(later, wireId(ServerPacketId::evalLoginResponse));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->bytes, loginAnswer(255));
}

// The hosting client's own player needs no password on the server it hosts for others, even with
// the console off; a dedicated server (localAdmin off) and every other connection get nothing.
TEST_F(EvalConsole, OnlyTheHostsOwnConnectionSkipsThePassword) {
    applyEvalConsoleSettings(pd, false, "hunter2");
    auto host = record(ann), other = record(bob);
    host->admin = other->admin = true; // as the finished-loading login or an earlier login left them
    struct Case {
        bool localAdmin, isLocal;
        bool runs;
    } cases[] = {{true, true, true}, {false, true, false}, {true, false, false}};
    int serial = 0;
    for (Case const& c : cases) {
        pd.localAdmin = c.localAdmin;
        host->isLocal = c.isLocal;
        std::string global = "hostRan" + std::to_string(++serial);
        send(ann, statementRequest(global + " = 1", ""));
        send(bob, statementRequest(global + "other = 1", ""));
        settle(200ms);
        lua_getglobal(L(), global.c_str());
        EXPECT_EQ(!lua_isnil(L(), -1), c.runs) << c.localAdmin << c.isLocal;
        lua_getglobal(L(), (global + "other").c_str());
        EXPECT_TRUE(lua_isnil(L(), -1));
        lua_settop(L(), 0);
    }
}

} // namespace
} // namespace qvl::server::test
