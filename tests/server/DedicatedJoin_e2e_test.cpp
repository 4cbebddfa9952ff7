// The real dedicated server, joined, refused and left by test bots in this process.
#include <algorithm>
#include <memory>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/ProtocolIds.h"
#include "server/DedicatedServerTestSupport.h"
#include "support/Messages.h"

namespace qvl::server::e2e {
namespace {

using bot::Bot;
using bot::BotEvent;

// The index in the record of the first request of `type` the bot sent; -1 when none.
long sentAt(Bot const& player, int type) {
    auto const& record = player.record();
    for (size_t index = 0; index < record.size(); index++)
        if (record[index].kind == BotEvent::Kind::sent && record[index].type() == type)
            return static_cast<long>(index);
    return -1;
}

// The types of the packets received between two indexes of the record, runs of one type
// written once.
std::vector<int> receivedTypes(Bot const& player, long from, long to, bool collapse) {
    std::vector<int> types;
    auto const& record = player.record();
    for (long index = std::max(from, 0L); index < to && index < long(record.size()); index++) {
        BotEvent const& event = record[size_t(index)];
        if (event.kind != BotEvent::Kind::received)
            continue;
        if (!collapse || types.empty() || types.back() != event.type())
            types.push_back(event.type());
    }
    return types;
}

// Counts the log lines that contain `text`.
long logCount(test::DedicatedServer const& server, std::string const& text) {
    auto lines = server.logLines();
    return std::count_if(lines.begin(), lines.end(),
                         [&](std::string const& line) { return line.find(text) != std::string::npos; });
}

// One server with a join password: a whole join as the player sees it, the refusals, repeated
// join requests, players leaving, and the stop by SIGTERM with players still connected.
TEST(DedicatedServerJoin, JoinRefusalsLeavingAndStop) {
    test::DedicatedServerOptions options;
    options.startScript = std::string(boxScript) + R"(
function leaving(client) info("ClientLeave ran for " .. client.id) return client end
registerEventListener("ClientLeave", "leaving")
)";
    options.settings = {{"hosting/password", std::string("secret")}};
    test::DedicatedServer server(options);
    expectRunning(server, server.start());
    EXPECT_TRUE(server.logHas("Loading serverstart.lua"));
    EXPECT_TRUE(server.logHas("Server running"));

    bot::JoinOptions withPassword;
    withPassword.password = "secret";
    auto ann = joinedBot(server, "Ann", withPassword);
    ASSERT_FALSE(HasFailure());

    // Up to request 31: the challenge naming the server, the acceptance, the appearance flag and
    // the (empty) offer list.
    long offerAnswer = sentAt(*ann, 31), loadingRequest = sentAt(*ann, 2);
    ASSERT_GT(offerAnswer, 0);
    ASSERT_GT(loadingRequest, offerAnswer);
    EXPECT_EQ(receivedTypes(*ann, 0, offerAnswer, false), (std::vector<int>{51, 1, 53, 49})) << ann->dump();
    std::vector<BotEvent> received = ann->received();
    ASSERT_GE(received.size(), 4u);
    EXPECT_EQ(received[0].shortString(1), "127.0.0.1:" + std::to_string(server.port()));
    EXPECT_EQ(received[1].bytes,
              qvl::test::message(ServerPacketId::acceptConnection, bytes({1, 1, 0, 0, 0, 3})) + "Ann");
    EXPECT_EQ(received[2].bytes, qvl::test::message(ServerPacketId::customDecalUpdate, bytes({0, 1})));
    EXPECT_EQ(received[3].bytes, qvl::test::message(ServerPacketId::serverFileList, bytes({0, 0, 0, 0, 0})));
    // Between request 31 and request 2: the join data, one object type (the box) last.
    EXPECT_EQ(receivedTypes(*ann, offerAnswer, loadingRequest, true), (std::vector<int>{29, 40, 53, 2})) << ann->dump();
    EXPECT_EQ(ann->received(wireId(ServerPacketId::addSimObjectType)).size(), 1u);

    // After request 2: the body the listener made, then the abilities; then the tick's broadcasts.
    ann->setCursor(size_t(loadingRequest));
    auto creation = ann->waitFor(wireId(ServerPacketId::addSimObjects));
    ASSERT_TRUE(creation) << ann->dump();
    ASSERT_GE(creation->size(), 7u);
    EXPECT_EQ(creation->u8(1), 1);   // dynamics
    EXPECT_EQ(creation->u8(2), 1);   // one of them
    EXPECT_EQ(creation->u32(3), 0u); // the first body made
    auto abilities = ann->waitFor(wireId(ServerPacketId::playerAbilities));
    ASSERT_TRUE(abilities) << ann->dump();
    EXPECT_EQ(abilities->bytes, qvl::test::message(ServerPacketId::playerAbilities, bytes({3, 100})));
    size_t afterAbilities = ann->cursor();
    auto world = ann->waitFor(wireId(ServerPacketId::worldStateUpdate));
    ASSERT_TRUE(world) << ann->dump();
    EXPECT_EQ(world->size(), 243u);
    ann->setCursor(afterAbilities);
    EXPECT_TRUE(ann->waitFor(wireId(ServerPacketId::playerList), listing({"Ann"}))) << ann->dump();
    EXPECT_TRUE(ann->received(wireId(ServerPacketId::evalLoginResponse)).empty())
        << "a dedicated server has no password-less administrator";
    EXPECT_TRUE(server.logHas("Client joined as guest with name Ann"));
    EXPECT_TRUE(server.waitForLog("Ann finished loading phase 1"));

    // Refusals: each answered with its code, then the connection is dropped with 1002.
    struct Refusal {
        std::string name, password;
        uint8_t version;
        int code;
    } const refusals[] = {
        {"Ann", "secret", bot::protocolVersion, 3},
        {"Bob", "wrong", bot::protocolVersion, 4},
        {"Bob", "secret", 65, 2},
    };
    for (Refusal const& refusal : refusals) {
        Bot refused("127.0.0.1", unsigned(server.port()));
        bot::JoinOptions join;
        join.password = refusal.password;
        join.version = refusal.version;
        bot::JoinResult result = refused.join(refusal.name, join);
        EXPECT_EQ(result.refusal, refusal.code) << refused.dump();
        EXPECT_EQ(refused.waitForDisconnect(), std::optional<int>(1002)) << refused.dump();
        ASSERT_FALSE(refused.received(wireId(ServerPacketId::acceptConnection)).empty()) << refused.dump();
        EXPECT_EQ(refused.received(wireId(ServerPacketId::acceptConnection))[0].bytes,
                  qvl::test::message(ServerPacketId::acceptConnection, bytes({refusal.code})));
    }
    EXPECT_TRUE(server.logHas("Client 127.0.0.1 gave the wrong password, kicking."));

    auto bob = joinedBot(server, "Bob", withPassword);
    auto nameless = joinedBot(server, "", withPassword);
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(bob->waitFor(wireId(ServerPacketId::playerList), listing({"Ann", "Bob", ""}))) << bob->dump();
    EXPECT_EQ(logCount(server, "Made a body for "), 3);

    // The other bodies reach Ann in the tick after their owners finished loading, which may be
    // after the player list: wait for them so that a late creation is not taken for a repeat's.
    ASSERT_TRUE(Bot::waitUntil([&] { return ann->world().simulation().dynamics->objects.size() == 3; })) << ann->dump();

    // Repeated requests 1 and 2 (and 31) from Ann add no player and send her no second world.
    ann->skipToEnd();
    size_t repeatsFrom = ann->cursor();
    ann->sendRaw(bot::joinRequest("Ann", "secret"), 0);
    ann->sendRaw(bot::joinRequest("Zed", "secret"), 0);
    ann->sendRaw(bot::finishedLoadingRequest(), 2);
    ann->sendRaw(bot::fileRequest({}), 0);
    ann->sendRaw(bot::finishedLoadingRequest(), 2);
    // Two player lists later, whatever the repeats caused has arrived.
    ASSERT_TRUE(ann->waitFor(wireId(ServerPacketId::playerList)));
    ASSERT_TRUE(ann->waitFor(wireId(ServerPacketId::playerList), listing({"Ann", "Bob", ""}))) << ann->dump();
    for (int type : {wireId(ServerPacketId::acceptConnection), wireId(ServerPacketId::addSimObjectType),
                     wireId(ServerPacketId::addSimObjects), wireId(ServerPacketId::playerAbilities),
                     wireId(ServerPacketId::specialBrickTypes), wireId(ServerPacketId::brickPrintTypes),
                     wireId(ServerPacketId::serverFileList), wireId(ServerPacketId::customDecalUpdate)})
        for (size_t index = repeatsFrom; index < ann->record().size(); index++)
            EXPECT_FALSE(ann->record()[index].kind == BotEvent::Kind::received && ann->record()[index].type() == type)
                << "packet " << type << " after the repeats\n"
                << ann->dump();
    EXPECT_EQ(logCount(server, "Ann finished loading phase 1"), 1);
    EXPECT_EQ(logCount(server, "Made a body for "), 3);

    // The player with the empty name leaves: its listener runs and the next list lacks it.
    auto lastList = bob->received(wireId(ServerPacketId::playerList)).back();
    uint32_t namelessId = 0;
    for (ListedPlayer const& player : listedPlayers(lastList.bytes))
        if (player.name.empty())
            namelessId = player.netId;
    bob->skipToEnd();
    nameless->quit();
    EXPECT_TRUE(server.waitForLog("ClientLeave ran for " + std::to_string(namelessId)));
    // A list already on its way when the player left may
    // still arrive with it; a later one lacks it.
    auto nextList = bob->waitFor(wireId(ServerPacketId::playerList), listing({"Ann", "Bob"}));
    ASSERT_TRUE(nextList) << bob->dump();

    // Ann leaves: Bob is told, and the next list lacks her.
    bob->skipToEnd();
    ann->quit();
    EXPECT_TRUE(bob->waitFor(wireId(ServerPacketId::chatMessage), chatLine("Ann disconnected."))) << bob->dump();
    nextList = bob->waitFor(wireId(ServerPacketId::playerList), listing({"Bob"}));
    ASSERT_TRUE(nextList) << bob->dump();
    EXPECT_TRUE(server.logHas("Ann disconnected."));

    // SIGTERM with a joined player, one still joining and one only connected: each is dropped
    // with 1001, and the server ends with 0.
    auto cat = std::make_unique<Bot>("127.0.0.1", unsigned(server.port()));
    bot::JoinOptions halfway = withPassword;
    halfway.answerOffer = false;
    EXPECT_EQ(cat->join("Cat", halfway).stage, bot::JoinStage::accepted) << cat->dump();
    auto dan = std::make_unique<Bot>("127.0.0.1", unsigned(server.port()));
    ASSERT_TRUE(dan->waitFor(wireId(ServerPacketId::joinChallenge)));
    test::ServerEnd end = server.stop(SIGTERM);
    EXPECT_FALSE(end.process.timedOut) << end.dump();
    EXPECT_EQ(end.process.exitStatus, 0) << end.dump();
    for (Bot* player : {bob.get(), cat.get(), dan.get()})
        EXPECT_EQ(player->waitForDisconnect(5s), std::optional<int>(1001)) << player->dump();
}

// A start script that does not parse fails the start at once: a non-zero status, Lua's message in
// the error log, and no wait on standard input (a pipe that never delivers).
TEST(DedicatedServerJoin, AStartScriptWithASyntaxErrorFailsTheStart) {
    test::DedicatedServerOptions options;
    options.startScript = "box = newDynamicType(\"box\",\n";
    test::DedicatedServer server(options);
    ASSERT_EQ(server.start(30s), test::ServerStart::failed) << server.waitForEnd(5s).dump();
    test::ServerEnd end = server.waitForEnd();
    EXPECT_NE(end.process.exitStatus, 0) << end.dump();
    EXPECT_TRUE(end.errorsHave("Error loading serverstart.lua: serverstart.lua:2: unexpected symbol near <eof>"))
        << end.dump();
    EXPECT_FALSE(end.logHas("Server running")) << end.dump();
}

// Started from a terminal, a server whose start script fails keeps its error on the screen until
// someone types there, then ends with a non-zero status.
TEST(DedicatedServerJoin, AFailedStartAtATerminalWaitsForAnAnswer) {
    test::DedicatedServerOptions options;
    options.startScript = "this is not lua";
    options.input = test::StandardInput::terminal;
    test::DedicatedServer* server = nullptr;
    options.atStart = [&](test::ChildProcess& console) {
        ASSERT_TRUE(server->waitForLog("Input any text to exit.", 30s)) << console.output();
        EXPECT_TRUE(console.running());
        EXPECT_TRUE(console.type("bye\n"));
    };
    test::DedicatedServer failing(options);
    server = &failing;
    ASSERT_EQ(failing.start(30s), test::ServerStart::failed) << failing.waitForEnd(5s).dump();
    test::ServerEnd end = failing.waitForEnd();
    EXPECT_NE(end.process.exitStatus, 0) << end.dump();
    EXPECT_TRUE(end.errorsHave("Error loading serverstart.lua: serverstart.lua:1:")) << end.dump();
}

} // namespace
} // namespace qvl::server::e2e

namespace qvl::server::e2e {
namespace {

// After "Server running" the console (standard output) and the log name the port players join
// on and, once, how the host becomes an admin: the two settings, by their names. With the eval
// console on, it says where to log in instead.
TEST(DedicatedHosting, TheConsoleNamesThePortAndHowTheHostBecomesAdmin) {
    for (bool evalOn : {false, true}) {
        SCOPED_TRACE(evalOn);
        test::DedicatedServerOptions options;
        options.startScript = boxScript;
        if (evalOn)
            options.settings = {{"hosting/useevalpassword", true}, {"hosting/evalpassword", std::string("h0st-only")}};
        test::DedicatedServer server(options);
        expectRunning(server, server.start());
        std::string const port = "Players join on UDP port " + std::to_string(server.port());
        EXPECT_TRUE(server.waitForLog(port)) << server.stop().dump();
        test::ServerEnd end = server.stop();
        EXPECT_NE(end.process.output.find(port), std::string::npos) << end.dump();
        EXPECT_NE(end.process.output.find("On this machine: qvl://127.0.0.1:" + std::to_string(server.port())),
                  std::string::npos)
            << end.dump();
        std::string const admin = evalOn ? "Admins log in with the password of hosting/evalpassword"
                                         : "set hosting/useevalpassword to true and hosting/evalpassword";
        size_t first = end.process.output.find(admin);
        EXPECT_NE(first, std::string::npos) << end.dump();
        EXPECT_EQ(end.process.output.find(admin, first + 1), std::string::npos) << "said more than once";
        EXPECT_TRUE(end.errors.empty()) << end.dump();
    }
}

// Holds a UDP port on every address while it lives, as another program would.
class HeldUdpPort {
public:
    explicit HeldUdpPort(int port) : fd(socket(AF_INET, SOCK_DGRAM, 0)) {
        sockaddr_in where{};
        where.sin_family = AF_INET;
        where.sin_addr.s_addr = htonl(INADDR_ANY);
        where.sin_port = htons(static_cast<uint16_t>(port));
        held = fd >= 0 && bind(fd, reinterpret_cast<sockaddr const*>(&where), sizeof(where)) == 0;
    }
    ~HeldUdpPort() {
        if (fd >= 0)
            close(fd);
    }
    HeldUdpPort(HeldUdpPort const&) = delete;
    HeldUdpPort& operator=(HeldUdpPort const&) = delete;
    bool held = false;

private:
    int fd;
};

// A port another program holds: the start fails, and the error log and the console say that
// the port is in use and which setting chooses another.
TEST(DedicatedHosting, APortInUseIsGivenAsTheReasonTheStartFailed) {
    std::unique_ptr<HeldUdpPort> holder;
    test::DedicatedServerOptions options;
    options.beforeLaunch = [&](int port) {
        holder.reset();
        holder = std::make_unique<HeldUdpPort>(port);
        ASSERT_TRUE(holder->held);
    };
    test::DedicatedServer server(options);
    ASSERT_EQ(server.start(), test::ServerStart::failed);
    test::ServerEnd end = server.waitForEnd();
    std::string const reason = "Could not start a server on port " + std::to_string(server.port()) + ": UDP port " +
                               std::to_string(server.port()) + " is in use by another program";
    EXPECT_TRUE(end.errorsHave(reason)) << end.dump();
    EXPECT_NE(end.process.output.find(reason), std::string::npos) << end.dump();
    EXPECT_NE(end.process.output.find("set hosting/port to another port"), std::string::npos) << end.dump();
}

} // namespace
} // namespace qvl::server::e2e
