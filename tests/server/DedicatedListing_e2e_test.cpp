// The real dedicated server listed on the stand-in master server: heartbeats, the identity that
// joining players then see, players vouched for and refused, and the console's questions, with
// standard input a pipe and with a pseudo-terminal.
#include <sys/stat.h>

#include "core/ByteReader.h"
#include "core/Json.h"
#include "server/DedicatedServerTestSupport.h"
#include "support/StandInMasterServer.h"

namespace qvl::server::e2e {
namespace {

using Answer = test::StandInMasterServer::Answer;
constexpr auto json = &test::StandInMasterServer::json;
using MasterRequest = test::StandInMasterServer::Request;

constexpr char const* versionPath = "/api/v1/version/latest?channel=stable&platform=linux";
constexpr char const* heartbeatPath = "/api/v1/servers/heartbeat";
constexpr char const* verifyPath = "/api/v1/auth/verify-player";

std::vector<MasterRequest> requestsTo(test::StandInMasterServer const& master, std::string const& target) {
    std::vector<MasterRequest> found;
    for (auto const& request : master.requests())
        if (request.target == target)
            found.push_back(request);
    return found;
}

JsonValue parsed(std::string const& body) {
    JsonValue root;
    std::string problem;
    EXPECT_TRUE(parseJson(body, root, problem)) << problem << "\n" << body;
    return root;
}

// The identity and nonce of the packet 51 the bot received.
std::pair<std::string, std::string> challengeOf(bot::Bot const& player) {
    auto challenges = player.received(51);
    if (challenges.empty())
        return {};
    ByteReader reader(challenges.front().bytes);
    reader.skip(1);
    std::string identity = reader.readShortString();
    std::string nonce = reader.readShortString();
    EXPECT_TRUE(reader.ok() && reader.atEnd());
    return {identity, nonce};
}

long linesWith(std::vector<std::string> const& lines, std::string const& text) {
    return std::count_if(lines.begin(), lines.end(),
                         [&](std::string const& line) { return line.find(text) != std::string::npos; });
}

test::DedicatedServerOptions listedOn(test::StandInMasterServer const& master, std::string const& hostingKey) {
    test::DedicatedServerOptions options;
    options.startScript = boxScript;
    options.settings = {{"network/masterserver", master.baseUrl()}, {"hosting/hostingkey", hostingKey}};
    return options;
}

// With a hosting key: the heartbeat's body, the identity logged once and sent in packet 51, a
// player the master server vouches for joining under its account, and one it refuses let go with
// [1][5] and 1002.
TEST(DedicatedServerListing, HeartbeatIdentityAndVerifiedPlayers) {
    test::StandInMasterServer master;
    master.on("GET", versionPath, json(200, R"({"game_version":66})"));
    master.on("POST", heartbeatPath, json(200, R"({"identity":"srv-1"})"));
    master.otherwise([](MasterRequest const& request) {
        JsonValue body;
        std::string problem;
        if (request.target == verifyPath && parseJson(request.body, body, problem) && body.get("user_id").number == 7)
            return json(200, R"({"user_id":7,"username":"Ann"})");
        return json(403, R"({"error":{"message":"That proof is stale.","code":"forbidden"}})");
    });
    test::DedicatedServer server(listedOn(master, "hk-e2e"));
    expectRunning(server, server.start());
    ASSERT_TRUE(server.waitForLog("Listed on the master server as srv-1")) << server.waitForEnd(5s).dump();
    EXPECT_TRUE(server.logHas("This server is the newest version (66)"));

    auto beats = requestsTo(master, heartbeatPath);
    ASSERT_FALSE(beats.empty());
    EXPECT_EQ(beats[0].header("authorization"), "Bearer hk-e2e");
    JsonValue beat = parsed(beats[0].body);
    EXPECT_EQ(beat.get("port").number, server.port());
    EXPECT_EQ(beat.get("name").asString(), "Quorvale Server");
    EXPECT_EQ(beat.get("game_version").number, 66);
    EXPECT_TRUE(beat.get("dedicated").boolean);
    EXPECT_EQ(beat.get("player_names").kind, JsonValue::Array);
    EXPECT_EQ(beat.get("thumbnail_sha256").kind, JsonValue::Null);

    bot::JoinOptions annAccount;
    annAccount.account = bot::JoinAccount{7, 3, 1700000000, std::string(64, 'c')};
    auto ann = joinedBot(server, "ann", annAccount);
    ASSERT_FALSE(HasFailure());
    auto [identity, nonce] = challengeOf(*ann);
    EXPECT_EQ(identity, "srv-1");
    EXPECT_EQ(nonce.size(), 32u);
    auto asked = requestsTo(master, verifyPath);
    ASSERT_EQ(asked.size(), 1u);
    JsonValue question = parsed(asked[0].body);
    EXPECT_EQ(question.get("challenge").asString(), nonce);
    EXPECT_EQ(question.get("server_identity").asString(), "srv-1");
    EXPECT_EQ(question.get("user_id").number, 7);
    EXPECT_EQ(question.get("key_id").number, 3);
    EXPECT_EQ(question.get("issued_at").number, 1700000000);
    EXPECT_EQ(question.get("proof").asString(), std::string(64, 'c'));
    EXPECT_TRUE(server.logHas("Client joined as Ann, account 7"));

    auto bob = std::make_unique<bot::Bot>("127.0.0.1", static_cast<unsigned>(server.port()));
    bot::JoinOptions bobAccount;
    bobAccount.account = bot::JoinAccount{8, 4, 1700000000, std::string(64, 'd')};
    bot::JoinResult refused = bob->join("bob", bobAccount);
    EXPECT_EQ(refused.stage, bot::JoinStage::refused) << bob->dump();
    EXPECT_EQ(refused.refusal, 5);
    EXPECT_EQ(bob->waitForDisconnect(), 1002);
    EXPECT_EQ(challengeOf(*bob).second, parsed(requestsTo(master, verifyPath).back().body).get("challenge").asString());

    // A player without an account is nobody's: a guest, under the guest prefix.
    bot::Bot cat("127.0.0.1", static_cast<unsigned>(server.port()));
    EXPECT_EQ(cat.join("cat").acceptedName, "Guest_cat") << cat.dump();
    EXPECT_EQ(requestsTo(master, verifyPath).size(), 2u);

    test::ServerEnd end = server.stop();
    EXPECT_EQ(end.process.exitStatus, 0) << end.dump();
    EXPECT_TRUE(end.logHas("The master server wouldn't vouch for 127.0.0.1: That proof is stale.")) << end.dump();
    EXPECT_EQ(linesWith(end.log, "Listed on the master server as "), 1) << end.dump();
}

// Standard input a pipe: nobody is asked anything. A newer version is only logged, and without a
// hosting key the server runs unlisted.
TEST(DedicatedServerListing, NoTerminalNeverPrompts) {
    test::StandInMasterServer master;
    master.on("GET", versionPath, json(200, R"({"game_version":67,"name":"0.67"})"));
    test::DedicatedServer server(listedOn(master, ""));
    expectRunning(server, server.start());
    test::ServerEnd end = server.stop();
    EXPECT_EQ(end.process.exitStatus, 0) << end.dump();
    EXPECT_TRUE(end.logHas("Nothing at the console to ask about updating, so this server is carrying on as it is."))
        << end.dump();
    EXPECT_TRUE(
        end.logHas("No hosting key, so this server won't be listed. Nobody's account can be checked here either."));
    EXPECT_NE(end.process.output.find("Quorvale 0.67 is out, this server is version 66."), std::string::npos)
        << end.process.output;
    for (char const* question : {"[y/N]", "Account: ", "Password: "})
        EXPECT_EQ(end.process.output.find(question), std::string::npos) << end.process.output;
    EXPECT_TRUE(requestsTo(master, heartbeatPath).empty());
}

// Waits for the server's output (not the terminal's echo) to hold `text`.
bool waitForOutput(test::ChildProcess& process, std::string const& text) {
    return test::waitUntil([&] { return process.output().find(text) != std::string::npos || !process.running(); },
                           60s) &&
           process.output().find(text) != std::string::npos;
}

// A server that asks for its hosting key at a terminal, on the stand-in that logs in "ann".
test::DedicatedServerOptions atTerminal(test::StandInMasterServer& master) {
    master.on("GET", versionPath, json(200, R"({"game_version":66})"));
    master.on("POST", "/api/v1/auth/login", json(200, R"({"token":"tok-1","user":{"username":"Ann","id":7}})"));
    master.on("POST", "/api/v1/auth/hosting-keys", json(200, R"({"key":"hk-from-login"})"));
    master.on("POST", heartbeatPath, json(200, R"({"identity":"srv-1"})"));
    test::DedicatedServerOptions options = listedOn(master, "");
    options.input = test::StandardInput::terminal;
    return options;
}

constexpr char const* password = "pw-Secret-42";

// The password typed at "Password: " is not echoed, the echo comes back after it, and only the key
// it bought is kept, in a settings file that only its owner may read.
TEST(DedicatedServerConsole, HostingLoginAtATerminal) {
    test::StandInMasterServer master;
    test::DedicatedServerOptions options = atTerminal(master);
    options.atStart = [](test::ChildProcess& console) {
        ASSERT_TRUE(waitForOutput(console, "Account: ")) << console.output();
        EXPECT_EQ(console.terminalEchoes(), true);
        console.type("ann\n");
        ASSERT_TRUE(waitForOutput(console, "Password: ")) << console.output();
        EXPECT_EQ(console.terminalEchoes(), false);
        console.type(std::string(password) + "\n");
        ASSERT_TRUE(waitForOutput(console, "This server is listed.")) << console.output();
        EXPECT_EQ(console.terminalEchoes(), true);
    };
    test::DedicatedServer server(options);
    expectRunning(server, server.start());
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(server.waitForLog("Listed on the master server as srv-1"));

    std::string echoed = server.console()->terminalEcho();
    EXPECT_NE(echoed.find("ann"), std::string::npos) << echoed;
    EXPECT_EQ(echoed.find(password), std::string::npos) << echoed;
    auto logins = requestsTo(master, "/api/v1/auth/login");
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(parsed(logins[0].body).get("password").asString(), password);
    EXPECT_EQ(requestsTo(master, heartbeatPath).at(0).header("authorization"), "Bearer hk-from-login");

    test::ServerEnd end = server.stop();
    EXPECT_EQ(end.process.exitStatus, 0) << end.dump();
    EXPECT_NE(end.process.output.find("Logged in as Ann, asking for a hosting key..."), std::string::npos);
    EXPECT_EQ(end.process.output.find(password), std::string::npos) << end.process.output;
    EXPECT_EQ(linesWith(end.log, password) + linesWith(end.errors, password), 0) << end.dump();
    EXPECT_FALSE(end.logHas("No hosting key"));

    std::filesystem::path settings = server.folder() / "Config/settings.txt";
    struct stat status {};
    ASSERT_EQ(stat(settings.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    std::string saved = test::readFile(settings);
    EXPECT_NE(saved.find("hk-from-login"), std::string::npos);
    EXPECT_EQ(saved.find(password), std::string::npos);
}

// A signal while the server waits at its console, at "Account: " or while the password is being
// typed, gives the terminal its echo back: a stop signal breaks the question off and the server
// still stops in order; a hang-up ends the server at once, the echo back all the same.
TEST(DedicatedServerConsole, SignalAtAPromptGivesTheEchoBack) {
    struct Case {
        char const* name;
        bool atPassword;
        int signal;
        int exitStatus; // -1 when the signal ends the process
    };
    for (Case const& c :
         {Case{"stop at the account", false, SIGTERM, 0}, Case{"stop at the password", true, SIGTERM, 0},
          Case{"hang-up at the password", true, SIGHUP, -1}}) {
        SCOPED_TRACE(c.name);
        test::StandInMasterServer master;
        test::DedicatedServerOptions options = atTerminal(master);
        options.atStart = [c](test::ChildProcess& console) {
            ASSERT_TRUE(waitForOutput(console, "Account: ")) << console.output();
            if (c.atPassword) {
                console.type("ann\n");
                ASSERT_TRUE(waitForOutput(console, "Password: ")) << console.output();
                ASSERT_EQ(console.terminalEchoes(), false);
            }
            console.type("half-typ");
            console.signal(c.signal);
            EXPECT_TRUE(test::waitUntil([&] { return console.terminalEchoes() == true; }, 30s));
        };
        test::DedicatedServer server(options);
        server.start();
        ASSERT_FALSE(HasFailure());
        test::ServerEnd end = server.waitForEnd();
        EXPECT_EQ(end.process.exitStatus, c.exitStatus) << end.dump();
        EXPECT_EQ(end.process.signal, c.exitStatus < 0 ? c.signal : 0) << end.dump();
        EXPECT_TRUE(requestsTo(master, "/api/v1/auth/login").empty());
    }
}

} // namespace
} // namespace qvl::server::e2e
