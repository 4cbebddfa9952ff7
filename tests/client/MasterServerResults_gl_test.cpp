// What the client does with the master server's answers: the account, keys, the server list,
// the add-on catalogue and the game update. The answers come from a stand-in whose result queue
// the test fills. Needs a display: run under xvfb-run with LIBGL_ALWAYS_SOFTWARE=1.
#include <sys/stat.h>

#include <algorithm>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <cstring>

#include <gtest/gtest.h>

#include "FakeMasterServer.h"
#include "client/LoopClient.h"
#include "core/ExecutableArguments.h"
#include "core/Logger.h"
#include "core/SettingManager.h"
#include "support/InProcessClient.h"
#include "support/LogCapture.h"
#include "support/StandInMasterServer.h"
#include "support/TestSupport.h"
#include "ui/AddOnBrowser.h"
#include "ui/HostGameWindow.h"
#include "ui/LoginWindow.h"
#include "ui/MainMenu.h"
#include "ui/ServerBrowser.h"
#include "ui/UpdateWindow.h"

namespace qvl::client {
namespace {

namespace fs = std::filesystem;
using online::MasterResult;

// Hands the client made-up answers from the master server and checks what it stores, shows, logs
// and asks for next. The MasterResults fixture swaps a fake into a running client; deliver fills
// the fake's queue and runs one update of the client's flow, after which the tests read the state
// file, the settings, the windows and the fake's list of calls. GameUpdate builds on it and
// replaces the planning and finishing of an update with hooks it controls. One test leaves the
// fake out and runs the real client code over HTTP. The three strings here are distinctive so that
// the log can be searched for them.
constexpr char const* token = "tok-7f3a9c";
constexpr char const* hostingKey = "hk-51d0e2";
constexpr char const* playingKey = "pk-c0ffee";

// Fills only what the kinds of answer have in common; the caller adds the fields of its kind, such
// as a token or listings. The error text is what gets shown, while the code is what the client
// decides by, as the saved login check shows.
MasterResult result(MasterResult::Kind kind, bool ok, std::string const& errorText = "", std::string const& code = "") {
    MasterResult made;
    made.kind = kind;
    made.ok = ok;
    made.error = errorText;
    made.errorCode = code;
    return made;
}

// The log files the program writes, with every debug line, kept in the game's folder while
// the object lives.
struct LogFiles {
    // The logger's files and debug switch belong to the whole process, not to one game. Debug is
    // turned on so that lines normally left out are searched for credentials too.
    explicit LogFiles(fs::path const& folder) {
        EXPECT_TRUE(Logger::setInfoFile((folder / "Logs/log.txt").string()));
        EXPECT_TRUE(Logger::setErrorFile((folder / "Logs/error.txt").string()));
        Logger::setDebug(true);
    }
    // The next test in this process should not inherit the debug lines.
    ~LogFiles() { Logger::setDebug(false); }
};

// Neither log file holds any of the secrets.
void expectNoSecretInLogFiles(fs::path const& folder, std::vector<std::string> const& secrets) {
    // Lines may still be buffered, and a secret in them would be missed if the files were read
    // before the flush.
    Logger::flush();
    for (char const* file : {"Logs/log.txt", "Logs/error.txt"}) {
        // A missing file would otherwise look just like one without secrets.
        ASSERT_TRUE(fs::exists(folder / file)) << file;
        std::string text = test::readFile(folder / file);
        // A failure names the file only, so the test's own output doesn't repeat the secret.
        for (std::string const& secret : secrets)
            EXPECT_EQ(text.find(secret), std::string::npos) << file;
    }
}

// Keeps the nine permission bits: a regular file's 0100600 becomes 0600. A file that can't be
// examined gives 0, which differs from the 0600 the tests expect, so a missing file fails them.
unsigned modeOf(fs::path const& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0)
        return 0;
    return status.st_mode & 0777u;
}

class MasterResults : public ::testing::Test {
protected:
    void SetUp() override {
        game = std::make_unique<test::InProcessClient>();
        ASSERT_TRUE(game->started()) << log.dump();
        // Installed once the client is up, so start-up itself ran without the fake. From here on
        // requests are recorded in the fake's calls and answers are taken from its queue.
        master = ::qvl::test::FakeMasterServer::installIn(data().masterServer);
        logFiles = std::make_unique<LogFiles>(game->folder());
    }
    // No line of the log, nor of the log files, shows a credential.
    void TearDown() override {
        // Checked after every test on this fixture, so a new test here gets the search for leaked
        // credentials without asking for it.
        for (auto const& line : log.lines)
            for (char const* secret : {token, hostingKey, playingKey})
                EXPECT_EQ(line.text.find(secret), std::string::npos) << line.text;
        // Null when SetUp stopped early; there are no log files to search then.
        if (logFiles)
            expectNoSecretInLogFiles(game->folder(), {token, hostingKey, playingKey});
        logFiles.reset();
    }

    ClientProgramData& data() { return game->programData(); }
    LoopClient::Own& own() { return game->members(); }
    // Two separate stores: the account, with its token and playing key, is in Config/state.txt,
    // while the hosting key goes to Config/settings.txt. A test has to look in the right one.
    SettingManager& state() { return *data().stateFile; }
    SettingManager& settings() { return *game->settings(); }
    // Replaces whatever was still queued and runs a single update, without drawing a frame. The
    // same update also acts on requests flagged in the windows, so a flag set just before the call
    // is handled along with the results.
    void deliver(std::vector<MasterResult> results) {
        master->queued = std::move(results);
        game->client().masterServerFlow().update(game->arguments(), game->settings());
    }
    void deliver(MasterResult const& one) { deliver(std::vector<MasterResult>{one}); }
    // Delivers a successful answer only. It doesn't make the client send a login, so the fake
    // records no logIn call from it.
    void logIn() {
        MasterResult login = result(MasterResult::LogIn, true);
        login.token = token;
        login.username = "Ann";
        login.userId = 42;
        deliver(login);
    }

    // First of the members, so it outlives the client and can take in its lines from start to end.
    test::LogCapture log;
    std::unique_ptr<test::InProcessClient> game;
    ::qvl::test::FakeMasterServer* master = nullptr;
    std::unique_ptr<LogFiles> logFiles;
};

TEST_F(MasterResults, LoginStoresTheAccountPrivatelyAndAsksForBothKeys) {
    data().loginWindow->openLogin("http://127.0.0.1:9");
    std::strcpy(data().loginWindow->account, "Ann");
    std::strcpy(data().loginWindow->password, "secret");
    // Stands in for pressing the button; the next update turns it into a request.
    data().loginWindow->loginRequested = true;
    game->client().masterServerFlow().update(game->arguments(), game->settings());
    // The fake records a call as its name followed by its arguments, separated by spaces.
    EXPECT_TRUE(master->called("logIn Ann secret"));
    // The window stays busy from the request until an answer is delivered.
    EXPECT_TRUE(data().loginWindow->busy);

    logIn();
    EXPECT_TRUE(log.has("Logged into the master server as Ann")) << log.dump();
    EXPECT_EQ(state().getString("account/token"), token);
    EXPECT_EQ(state().getString("account/username"), "Ann");
    EXPECT_EQ(state().getInt("account/userid"), 42);
    // Read and write for the owner and nothing for anyone else.
    EXPECT_EQ(modeOf(game->folder() / "Config/state.txt"), 0600u);
    // Shows that the file whose mode was just checked is really the one that holds the token.
    EXPECT_NE(test::readFile(game->folder() / "Config/state.txt").find(token), std::string::npos);
    EXPECT_TRUE(master->called(std::string("requestPlayingKey ") + token));
    // No server name has been set in this test, so the key is labelled with the default name.
    EXPECT_TRUE(master->called(std::string("createHostingKey ") + token + " Quorvale Server"));
    EXPECT_EQ(data().mainMenu->welcomeName, "Ann");
    EXPECT_FALSE(data().loginWindow->isOpen);
    EXPECT_FALSE(data().loginWindow->busy);
    // An empty string is enough here: the password must be gone from the window once the login is
    // through.
    EXPECT_EQ(data().loginWindow->password[0], 0);
}

TEST_F(MasterResults, FailedLoginShowsWhyAndDropsThePassword) {
    data().loginWindow->openLogin("http://127.0.0.1:9");
    std::strcpy(data().loginWindow->password, "secret");
    // Set by hand, as no request was made that would have done it.
    data().loginWindow->busy = true;
    deliver(result(MasterResult::LogIn, false, "Wrong name or password."));
    EXPECT_EQ(data().loginWindow->note, "Wrong name or password.");
    EXPECT_TRUE(data().loginWindow->isOpen);
    EXPECT_FALSE(data().loginWindow->busy);
    EXPECT_EQ(data().loginWindow->password[0], 0);
    EXPECT_EQ(log.errors().back(), "Could not log in: Wrong name or password.");
    // A null preference means that the entry doesn't exist, which is stricter than finding it
    // empty.
    EXPECT_EQ(state().getPreference("account/token"), nullptr);

    // The master server's words reach the log on one line, whatever they hold.
    deliver(result(MasterResult::LogIn, false, "No.\nFAKE - ERROR - forged"));
    // The expected text holds a backslash and the letter n, not a line break. Written out raw, the
    // second half would have looked like a log line of its own.
    EXPECT_EQ(log.errors().back(), "Could not log in: No.\\nFAKE - ERROR - forged");
}

TEST_F(MasterResults, SavedLoginCheck) {
    struct Case {
        bool ok;
        std::string code;
        std::string line;
        bool accountKept;
    };
    // Only the two codes that refuse the token end the login. A failure without a code says
    // nothing about the token, so the account is kept for another try.
    for (Case const& check : std::vector<Case>{
             {true, "", "", true},
             {false, "unauthenticated", "The saved login isn't good any more, logging out", false},
             {false, "forbidden", "The saved login isn't good any more, logging out", false},
             {false, "", "Couldn't check the saved login: No answer", true},
         }) {
        SCOPED_TRACE(check.code);
        log.clear();
        // Cleared in every round, so that the request looked for at the end can't be left over
        // from an earlier one.
        master->calls.clear();
        // Put back in every round, because a refused check removes both entries.
        state().addString("account/token", token, true, "");
        state().addString("account/username", "Ann", true, "");
        MasterResult checked = result(MasterResult::CheckToken, check.ok, check.ok ? "" : "No answer", check.code);
        checked.token = token;
        checked.username = "Ann";
        deliver(checked);
        // The good login has no line of its own to look for.
        if (!check.line.empty()) {
            EXPECT_TRUE(log.has(check.line)) << log.dump();
        }
        EXPECT_EQ(state().getPreference("account/token") != nullptr, check.accountKept);
        EXPECT_EQ(state().getPreference("account/username") != nullptr, check.accountKept);
        // Without a playing key kept, a good login asks for one.
        EXPECT_EQ(master->called(std::string("requestPlayingKey ") + token), check.ok);
    }
}

TEST_F(MasterResults, PlayingKeyIsKeptAndNeverMovesAPlayerOutOfAGame) {
    // A join is waiting for the key, yet the player is already in a game. The key must be stored
    // and the waiting join dropped without being carried out.
    game->client().join().joinAgain = true;
    game->client().join().lastServer = {"127.0.0.1", 8765, "Ann", ""};
    game->arguments().connectionStage = ConnectionStage::inGame;
    MasterResult key = result(MasterResult::RequestPlayingKey, true);
    key.playingKey = playingKey;
    key.keyId = 7;
    // The expiry reaches the log just as it was delivered.
    key.expiresAt = "2027-01-01T00:00:00Z";
    deliver(key);
    EXPECT_TRUE(log.has("Got a playing key, good until 2027-01-01T00:00:00Z")) << log.dump();
    EXPECT_EQ(state().getString("account/playingkey"), playingKey);
    EXPECT_EQ(state().getInt("account/keyid"), 7);
    EXPECT_EQ(modeOf(game->folder() / "Config/state.txt"), 0600u);
    EXPECT_FALSE(game->client().join().joinAgain);
    EXPECT_EQ(game->arguments().connectionStage, ConnectionStage::inGame);
    // No connection was opened, so the game in progress was left alone.
    EXPECT_EQ(own().client, nullptr);
}

TEST_F(MasterResults, PlayingKeyAtTheMenuJoinsTheLastServer) {
    // A port that was free a moment ago, so the join finds nobody and fails without depending on
    // what else runs on the machine.
    int port = test::freeLoopbackPort();
    game->client().join().joinAgain = true;
    game->client().join().lastServer = {"127.0.0.1", static_cast<unsigned>(port), "Ann", ""};
    MasterResult key = result(MasterResult::RequestPlayingKey, true);
    key.playingKey = playingKey;
    deliver(key);
    // Cleared as soon as the join is tried, so the next key doesn't start it a second time.
    EXPECT_FALSE(game->client().join().joinAgain);
    // Nobody listens there: the join was tried and, in the frames after, failed.
    EXPECT_EQ(data().mainMenu->getConnectionNote(), "Connecting to server...");
    // The failure only comes to light while frames run; the single update in deliver gets no
    // further than the note above.
    EXPECT_TRUE(game->runFramesUntil([&] { return data().mainMenu->getConnectionNote() == "Could not connect"; }))
        << data().mainMenu->getConnectionNote();
    // The port is remembered although the connection failed.
    EXPECT_EQ(state().getInt("network/lastport"), port);
}

TEST_F(MasterResults, RefusedPlayingKeyWhileAJoinWaitsAsksForTheLoginAgain) {
    state().addString("account/token", token, true, "");
    data().mainMenu->welcomeName = "Ann";
    game->client().join().joinAgain = true;
    game->client().join().lastServer = {"127.0.0.1", 8765, "Ann", ""};
    // The forbidden code is what marks the login itself as refused, so the account goes and the
    // login window opens, with the server's address and port in its note.
    deliver(result(MasterResult::RequestPlayingKey, false, "Not allowed", "forbidden"));
    EXPECT_EQ(state().getPreference("account/token"), nullptr);
    EXPECT_TRUE(data().mainMenu->welcomeName.empty());
    EXPECT_TRUE(data().loginWindow->isOpen);
    EXPECT_EQ(data().loginWindow->signUpAddress, "http://127.0.0.1:9");
    EXPECT_EQ(data().loginWindow->note, "Your login has run out, log in again to join 127.0.0.1:8765.");
    // The wish to join outlives the lost login, so that a key got after the next login can still
    // carry it out.
    EXPECT_TRUE(game->client().join().joinAgain);
    EXPECT_TRUE(log.has("Couldn't get a playing key: Not allowed"));
}

TEST_F(MasterResults, ServerList) {
    MasterResult empty = result(MasterResult::FetchServers, true);
    // An empty list is a success and gets a text of its own, unlike the failure at the end of the
    // test, which shows the error.
    deliver(empty);
    EXPECT_TRUE(data().serverBrowser->servers.empty());
    EXPECT_EQ(data().serverBrowser->statusText, "Nobody is hosting anything right now.");

    MasterResult listed = result(MasterResult::FetchServers, true);
    // Nearly every field gets a value of its own, so a pair mixed up while copying to the
    // browser's row would show.
    online::MasterListing one;
    one.id = 9;
    one.name = "Castle";
    one.address = "10.0.0.2";
    one.port = 8766;
    one.players = 3;
    one.maxPlayers = 16;
    one.passworded = true;
    one.uptimeSeconds = 600;
    listed.listings = {one};
    deliver(listed);
    ASSERT_EQ(data().serverBrowser->servers.size(), 1u);
    // Refers into the browser's list, which later answers may replace. The checks after the next
    // delivery therefore index the list afresh.
    ui::ServerListEntry const& row = data().serverBrowser->servers[0];
    EXPECT_EQ(row.id, 9);
    EXPECT_EQ(row.name, "Castle");
    EXPECT_EQ(row.address, "10.0.0.2");
    EXPECT_EQ(row.port, 8766);
    EXPECT_EQ(row.players, 3);
    EXPECT_EQ(row.maxPlayers, 16);
    EXPECT_TRUE(row.passworded);
    EXPECT_EQ(row.uptimeSeconds, 600);

    // The details name the players and lead to the picture.
    online::MasterListing detail = one;
    // The detail keeps id 9, the id of the row already listed, and the picture is asked for with
    // that same id.
    detail.playerNames = {"Ann", "Bob"};
    detail.thumbnailUrl = "http://127.0.0.1:9/t.jpg";
    MasterResult details = result(MasterResult::FetchServerDetail, true);
    details.listings = {detail};
    deliver(details);
    EXPECT_EQ(data().serverBrowser->servers[0].playerNames, (std::vector<std::string>{"Ann", "Bob"}));
    EXPECT_TRUE(master->called("fetchThumbnail http://127.0.0.1:9/t.jpg 9"));

    deliver(result(MasterResult::FetchServers, false, "The master server didn't answer."));
    // The Castle row from before must go: a failed refresh doesn't leave an old list standing.
    EXPECT_TRUE(data().serverBrowser->servers.empty());
    EXPECT_EQ(data().serverBrowser->statusText, "The master server didn't answer.");
}

TEST_F(MasterResults, HostingKeyWithoutAWaitingGameIsOnlySaved) {
    MasterResult key = result(MasterResult::CreateHostingKey, true);
    key.hostingKey = hostingKey;
    deliver(key);
    // Unlike the playing key, this one belongs to the settings, not to the state file.
    EXPECT_EQ(settings().getString("hosting/hostingkey"), hostingKey);
    EXPECT_TRUE(log.has("Got a hosting key, so a game started here can be listed. It's in Config/settings.txt"));
    EXPECT_EQ(modeOf(game->folder() / "Config/settings.txt"), 0600u);
    EXPECT_NE(test::readFile(game->folder() / "Config/settings.txt").find(hostingKey), std::string::npos);
    // No game was waiting for the key, so having one must not start a server or leave the menu.
    EXPECT_EQ(game->client().hosting().hostedServer, nullptr);
    EXPECT_EQ(game->arguments().connectionStage, ConnectionStage::menu);
}

TEST_F(MasterResults, HostingKeyForAWaitingGameStartsIt) {
    test::writeFile(game->folder() / "serverstart.lua", "");
    // A port free on this machine, so the hosted server can listen even when another one is
    // running. The last two values are the range the setting accepts.
    settings().addInt("hosting/port", test::freeLoopbackPort(), true, "", 1, 65535);
    data().hostGameWindow->openHost(game->settings(), "Ann", "http://127.0.0.1:9");
    data().hostGameWindow->busy = true;
    // Together with the open, busy window this is the state of a player who asked to host before
    // there was a key.
    game->client().hosting().hostAfterKey = true;
    MasterResult key = result(MasterResult::CreateHostingKey, true);
    key.hostingKey = hostingKey;
    deliver(key);
    EXPECT_FALSE(game->client().hosting().hostAfterKey);
    EXPECT_FALSE(data().hostGameWindow->busy);
    EXPECT_FALSE(data().hostGameWindow->isOpen);
    EXPECT_NE(game->client().hosting().hostedServer, nullptr) << log.dump();
    // Compared with the menu only, since how far the join to the hosted game has come by now is
    // not what is tested.
    EXPECT_NE(game->arguments().connectionStage, ConnectionStage::menu);
    EXPECT_EQ(settings().getString("hosting/hostingkey"), hostingKey);
}

TEST_F(MasterResults, FailedHostingKeyTellsTheWaitingHostWindow) {
    data().hostGameWindow->openHost(game->settings(), "Ann", "http://127.0.0.1:9");
    data().hostGameWindow->busy = true;
    game->client().hosting().hostAfterKey = true;
    deliver(result(MasterResult::CreateHostingKey, false, "No room."));
    EXPECT_FALSE(game->client().hosting().hostAfterKey);
    EXPECT_FALSE(data().hostGameWindow->busy);
    EXPECT_TRUE(data().hostGameWindow->isOpen);
    // The window adds advice to the reason, while the log line below stops at the reason. The full
    // stop comes from the delivered text, "No room."
    EXPECT_EQ(data().hostGameWindow->note,
              "Couldn't get a hosting key: No room. Start the game silent instead, or try again.");
    EXPECT_TRUE(log.has("Couldn't get a hosting key: No room."));
    EXPECT_EQ(game->client().hosting().hostedServer, nullptr);
}

TEST_F(MasterResults, HostingKeyIsAskedForOnceAndLabelledWithTheServerName) {
    LoopClient& client = game->client();
    // Without a token there is no account to ask for, so the request ends before it reaches the
    // master server.
    client.masterServerFlow().requestHostingKey(game->settings(), "");
    EXPECT_TRUE(master->calls.empty());
    // An empty name is treated like none: the label falls back to the default. With a name set, as
    // below, that name is the label.
    settings().addString("hosting/servername", "", true, "");
    client.masterServerFlow().requestHostingKey(game->settings(), token);
    EXPECT_TRUE(master->called(std::string("createHostingKey ") + token + " Quorvale Server"));
    settings().addString("hosting/servername", "Ann's Castle", true, "");
    client.masterServerFlow().requestHostingKey(game->settings(), token);
    EXPECT_TRUE(master->called(std::string("createHostingKey ") + token + " Ann's Castle"));

    master->calls.clear();
    // With a key already kept, both ways to a request must stay silent: the direct call and the
    // one that follows a login.
    settings().addString("hosting/hostingkey", hostingKey, true, "");
    client.masterServerFlow().requestHostingKey(game->settings(), token);
    logIn();
    EXPECT_EQ(master->countStarting("createHostingKey"), 0u);
    EXPECT_EQ(settings().getString("hosting/hostingkey"), hostingKey);
}

TEST_F(MasterResults, LogOutNamesTheAccountWhenThereIsOne) {
    state().addString("account/token", token, true, "");
    // The key's id goes out with the logout, after the token, as the 5 in the call below.
    state().addInt("account/keyid", 5, true, "", 0, 2000000000);
    data().mainMenu->welcomeName = "Ann";
    game->client().logOut();
    EXPECT_TRUE(log.has("Logged out of Ann"));
    EXPECT_TRUE(master->called(std::string("logOut ") + token + " 5"));
    EXPECT_EQ(state().getPreference("account/token"), nullptr);
    log.clear();
    game->client().logOut();
    EXPECT_TRUE(log.has("Logged out"));
    // The calls were not cleared between the two logouts, so a count of one means that the second,
    // without an account, sent nothing.
    EXPECT_EQ(master->countStarting("logOut"), 1u);
}

TEST_F(MasterResults, RestartLeavesWaitingResultsUnapplied) {
    logIn();
    log.clear();
    // A restart and a login are both asked for while a result waits. The restart has to win and
    // leave the other two untouched.
    data().updateWindow->restartRequested = true;
    data().loginWindow->loginRequested = true;
    master->queued = {result(MasterResult::LogIn, false, "Late")};
    game->client().masterServerFlow().update(game->arguments(), game->settings());
    EXPECT_TRUE(log.has("Restarting to put the update in place"));
    // Stopping and relaunching are separate flags: the first ends the loop, the second has the
    // program started again afterwards.
    EXPECT_FALSE(game->arguments().running);
    EXPECT_TRUE(game->arguments().relaunch);
    // Still in the queue, so the update returned before taking any results.
    EXPECT_EQ(master->queued.size(), 1u);
    EXPECT_FALSE(log.contains("Could not log in"));
    EXPECT_EQ(master->countStarting("logIn"), 0u);
}

// The real master-server client against the stand-in: the login typed in the login window leads
// to the token and then the hosting key, each kept in a file only the user can read.
TEST(MasterServerAccount, LoginAndHostingKeyThroughTheStandIn) {
    test::LogCapture log;
    test::StandInMasterServer stand;
    ASSERT_TRUE(stand.listening());
    // The answers are laid down before the login is asked for, since each success sets off the
    // next requests.
    stand.on("POST", "/api/v1/auth/login",
             test::StandInMasterServer::json(200, std::string(R"({"token":")") + token +
                                                      R"(","user":{"id":42,"username":"Ann"}})"));
    stand.on("POST", "/api/v1/auth/hosting-keys",
             test::StandInMasterServer::json(201, std::string(R"({"key":")") + hostingKey + R"("})"));
    stand.on("POST", "/api/v1/auth/playing-key",
             test::StandInMasterServer::json(200, std::string(R"({"key":")") + playingKey +
                                                      R"(","key_id":5,"expires_at":"2030-01-01"})"));
    test::InProcessClient game(test::ClientProfile::low, {{"network/masterserver", stand.baseUrl()}});
    ASSERT_TRUE(game.started()) << log.dump();
    LogFiles logFiles(game.folder());
    ui::LoginWindow& login = *game.programData().loginWindow;
    login.openLogin(stand.baseUrl());
    std::strcpy(login.account, "Ann");
    std::strcpy(login.password, "pw");
    login.loginRequested = true;
    SettingManager& state = *game.programData().stateFile;
    // Real requests take time, so the flow is updated again and again until both keys have
    // arrived. They come from separate requests and may finish in either order.
    test::waitUntil([&] {
        game.client().masterServerFlow().update(game.arguments(), game.settings());
        return !game.settings()->getString("hosting/hostingkey").empty() && state.getPreference("account/playingkey");
    });
    EXPECT_EQ(state.getString("account/token"), token);
    EXPECT_EQ(state.getString("account/playingkey"), playingKey);
    EXPECT_EQ(state.getInt("account/keyid"), 5);
    auto asked = stand.requests();
    // The playing key must be asked for with the token from the login, sent as a bearer token.
    EXPECT_TRUE(std::any_of(asked.begin(), asked.end(), [](auto const& request) {
        return request.target == "/api/v1/auth/playing-key" &&
               request.header("authorization") == std::string("Bearer ") + token;
    }));
    EXPECT_EQ(game.settings()->getString("hosting/hostingkey"), hostingKey);
    EXPECT_EQ(modeOf(game.folder() / "Config/state.txt"), 0600u);
    EXPECT_EQ(modeOf(game.folder() / "Config/settings.txt"), 0600u);
    EXPECT_NE(test::readFile(game.folder() / "Config/state.txt").find(token), std::string::npos);
    EXPECT_NE(test::readFile(game.folder() / "Config/settings.txt").find(hostingKey), std::string::npos);
    EXPECT_TRUE(log.has("Logged into the master server as Ann")) << log.dump();
    // This test doesn't use the fixture, so the search that TearDown does for the others is
    // repeated here.
    for (auto const& line : log.lines) {
        EXPECT_EQ(line.text.find(token), std::string::npos) << line.text;
        EXPECT_EQ(line.text.find(hostingKey), std::string::npos) << line.text;
        EXPECT_EQ(line.text.find(playingKey), std::string::npos) << line.text;
    }
    expectNoSecretInLogFiles(game.folder(), {token, hostingKey, playingKey});
}

// --- The game update ---

class GameUpdate : public MasterResults {
protected:
    void SetUp() override {
        MasterResults::SetUp();
        // A fatal failure in the base SetUp only returns from that function. Without this check
        // the lines below would use a client that didn't start.
        if (HasFatalFailure())
            return;
        MasterServerFlow& flow = game->client().masterServerFlow();
        // Takes the place of reading a real manifest: it notes what it was given and then either
        // refuses with a reason or hands out the plan the test prepared.
        flow.planUpdate = [this](std::string const& manifest, std::string const& base, online::UpdatePlan& plan,
                                 std::string& reason) {
            plannedFrom = manifest + " " + base;
            if (!planOk) {
                reason = "Bad manifest";
                return false;
            }
            plan = nextPlan;
            return true;
        };
        // Called when the downloads are complete. The reason is filled in whatever the outcome,
        // and matters only when finishOk is false.
        flow.finishStagedUpdate = [this](online::UpdatePlan const& plan, std::string& reason) {
            finishedPlanName = plan.name;
            finishCalls++;
            reason = "Staged files don't match";
            return finishOk;
        };
    }
    // Version 67 is one above the 66 that the client reports as its own, so it counts as an
    // update.
    void offerVersion(std::string const& name) {
        MasterResult latest = result(MasterResult::FetchLatestVersion, true);
        latest.gameVersion = 67;
        latest.versionName = name;
        latest.filesUrl = "http://127.0.0.1:9/files/";
        latest.manifestUrl = "http://127.0.0.1:9/manifest.json";
        latest.notesUrl = "http://127.0.0.1:9/notes";
        deliver(latest);
    }
    // Needs an offered version first, because the manifest's address and the files' base address
    // come from that offer.
    void acceptWithPlan(int files, int64_t bytes, std::string const& name) {
        nextPlan = online::UpdatePlan();
        nextPlan.name = name;
        nextPlan.filesBaseUrl = "http://127.0.0.1:9/files/";
        // Given separately and not added up from the files, so the tests can tell that the
        // window's total is the plan's.
        nextPlan.totalBytes = bytes;
        // Numbered from 0: five files run from bin/file0 to bin/file4.
        for (int i = 0; i < files; i++)
            nextPlan.files.push_back({"bin/file" + std::to_string(i), std::string(64, 'a'), 10, false});
        // Set before the manifest is delivered, so one update handles both the player's consent
        // and the answer to it.
        data().updateWindow->updateRequested = true;
        MasterResult manifest = result(MasterResult::FetchUpdateManifest, true);
        manifest.body = "{}";
        deliver(manifest);
    }
    // Stands for one finished download. The result doesn't say which file it was, so progress has
    // to come from counting.
    void fileArrived(bool ok, std::string const& error = "") {
        deliver(result(MasterResult::DownloadUpdateFile, ok, error));
    }

    bool planOk = true;
    bool finishOk = true;
    online::UpdatePlan nextPlan;
    std::string plannedFrom;
    std::string finishedPlanName;
    // Counted rather than flagged, so that finishing twice would be noticed.
    int finishCalls = 0;
};

TEST_F(GameUpdate, VersionCheck) {
    MasterResult same = result(MasterResult::FetchLatestVersion, true);
    // The same number as the running version: a log line, but no window.
    same.gameVersion = 66;
    same.versionName = "Sixty-six";
    deliver(same);
    EXPECT_TRUE(log.has("This is the newest version (66)")) << log.dump();
    EXPECT_FALSE(data().updateWindow->isOpen);

    offerVersion("Spring");
    EXPECT_TRUE(log.has("Version Spring is out, this is 66"));
    EXPECT_TRUE(data().updateWindow->isOpen);
    EXPECT_EQ(data().updateWindow->versionName, "Spring");
    EXPECT_EQ(data().updateWindow->newVersion, 67);
    EXPECT_EQ(data().updateWindow->runningVersion, 66);
    EXPECT_EQ(data().updateWindow->notesAddress, "http://127.0.0.1:9/notes");

    // A check that fails is only expected to leave a line in the log.
    deliver(result(MasterResult::FetchLatestVersion, false, "No answer"));
    EXPECT_TRUE(log.has("Couldn't check for an update: No answer"));
}

TEST_F(GameUpdate, NothingToDownloadIsReadyAtOnce) {
    offerVersion("Spring");
    acceptWithPlan(0, 0, "Spring");
    EXPECT_TRUE(master->called("fetchUpdateManifest http://127.0.0.1:9/manifest.json"));
    // The manifest's body, a space, then the base address from the offer, as the planning hook
    // joins them.
    EXPECT_EQ(plannedFrom, "{} http://127.0.0.1:9/files/");
    EXPECT_EQ(master->countStarting("downloadUpdateFile"), 0u);
    // With no file to wait for, no download result will ever arrive to trigger the finish, so it
    // has to happen while the manifest is handled.
    EXPECT_EQ(finishCalls, 1);
    EXPECT_EQ(data().updateWindow->state, ui::UpdateWindow::ready);
}

TEST_F(GameUpdate, ProgressCountsFilesAgainstThePlansBytes) {
    offerVersion("Spring");
    acceptWithPlan(5, 12345, "Spring");
    // Every file is asked for at once, not one after the other's arrival.
    ASSERT_EQ(master->countStarting("downloadUpdateFile"), 5u);
    // The call holds the base address joined with the file's path, the place where it is staged,
    // and the file's index in the plan.
    EXPECT_TRUE(master->called("downloadUpdateFile http://127.0.0.1:9/files/bin/file4 " +
                               online::stagedPathFor("bin/file4") + " 4"));
    EXPECT_EQ(data().updateWindow->filesTotal, 5);
    EXPECT_EQ(data().updateWindow->filesDone, 0);
    for (int i = 0; i < 3; i++)
        fileArrived(true);
    EXPECT_EQ(data().updateWindow->filesDone, 3);
    EXPECT_EQ(data().updateWindow->filesTotal, 5);
    EXPECT_EQ(data().updateWindow->totalBytes, 12345);
    // Three of five have arrived, so it's too early to finish. The fourth changes nothing and the
    // fifth brings the one call.
    EXPECT_EQ(finishCalls, 0);
    fileArrived(true);
    fileArrived(true);
    EXPECT_EQ(finishCalls, 1);
    EXPECT_EQ(data().updateWindow->state, ui::UpdateWindow::ready);
    EXPECT_TRUE(log.has("Version Spring is staged, it goes in when the game starts again"));
}

TEST_F(GameUpdate, OnlyTheFirstFailureShowsAndTheDownloadNeverFinishes) {
    offerVersion("Spring");
    acceptWithPlan(3, 100, "Spring");
    // Two failures and one success account for all three files. Even with nothing outstanding, the
    // update must not be finished.
    fileArrived(false, "First broke");
    fileArrived(false, "Second broke");
    fileArrived(true);
    // The later failure must not overwrite the reason the player already sees.
    EXPECT_EQ(data().updateWindow->failureReason, "First broke");
    EXPECT_EQ(finishCalls, 0);
    EXPECT_NE(data().updateWindow->state, ui::UpdateWindow::ready);
}

TEST_F(GameUpdate, ManifestWithoutANameKeepsTheOfferedName) {
    offerVersion("Spring");
    // The plan comes without a name, so the flow has to fill in the offered one before it calls
    // the finishing hook, which records the name it gets.
    acceptWithPlan(1, 10, "");
    fileArrived(true);
    EXPECT_EQ(finishedPlanName, "Spring");
    EXPECT_TRUE(log.has("Version Spring is staged, it goes in when the game starts again"));
}

TEST_F(GameUpdate, RefusalsReachTheWindow) {
    offerVersion("Spring");
    // The first refusal comes from planning, before a file is asked for; the second comes from the
    // final check, after the download has succeeded.
    planOk = false;
    acceptWithPlan(1, 10, "Spring");
    EXPECT_EQ(data().updateWindow->failureReason, "Bad manifest");
    planOk = true;
    finishOk = false;
    // Accepted again without a new offer: a refused plan leaves the offered version in place for
    // another try.
    acceptWithPlan(1, 10, "Spring");
    fileArrived(true);
    EXPECT_EQ(data().updateWindow->failureReason, "Staged files don't match");
    EXPECT_NE(data().updateWindow->state, ui::UpdateWindow::ready);
}

} // namespace
} // namespace qvl::client
