#include "online/MasterServer.h"

#include <filesystem>
#include <functional>
#include <thread>

#include <curl/curl.h>
#include <gtest/gtest.h>

#include "support/StandInMasterServer.h"
#include "support/TestSupport.h"

namespace {

using qvl::online::MasterHeartbeat;
using qvl::online::MasterResult;
using qvl::online::MasterServer;
using StandIn = qvl::test::StandInMasterServer;
using namespace std::chrono_literals;

StandIn::Answer json(int status, std::string body) { return StandIn::json(status, std::move(body)); }

StandIn::Answer mode(StandIn::Answer::Mode how) {
    StandIn::Answer answer;
    answer.mode = how;
    return answer;
}

StandIn::Answer redirect(std::string const& to) {
    StandIn::Answer answer = json(302, "");
    answer.headers.emplace_back("Location", to);
    return answer;
}

std::string reachFailure(CURLcode code) { return std::string("Couldn't reach the master server: ") + curl_easy_strerror(code); }

class MasterServerTest : public ::testing::Test {
protected:
    // The program starts libcurl once at start-up; the tests stand in for that.
    static void SetUpTestSuite() { curl_global_init(CURL_GLOBAL_ALL); }
    static void TearDownTestSuite() { curl_global_cleanup(); }

    void SetUp() override {
        ASSERT_TRUE(stand.listening());
        master.setBaseUrl(stand.baseUrl());
    }

    // The next `count` results of `client`, waiting for them (the limit only guards a hang).
    static std::vector<MasterResult> collect(MasterServer& client, size_t count) {
        std::vector<MasterResult> all;
        for (auto start = std::chrono::steady_clock::now(); all.size() < count;) {
            for (MasterResult& result : client.takeResults())
                all.push_back(std::move(result));
            if (std::chrono::steady_clock::now() - start > 60s)
                break;
            std::this_thread::sleep_for(2ms);
        }
        return all;
    }
    std::vector<MasterResult> collect(size_t count) { return collect(master, count); }
    MasterResult one() {
        std::vector<MasterResult> results = collect(1);
        return results.empty() ? MasterResult{} : results.front();
    }

    qvl::test::TempDir dir;
    StandIn stand;
    MasterServer master; // ends before the stand-in does
};

TEST_F(MasterServerTest, EachRequestCarriesItsMethodPathHeadersAndBody) {
    stand.otherwise([](StandIn::Request const&) { return json(200, "{}"); });
    std::string const base = stand.baseUrl();
    MasterHeartbeat full;
    full.port = 9000;
    full.name = "Ann's \"Place\"\nTwo";
    full.players = 2;
    full.maxPlayers = 16;
    full.passworded = true;
    full.dedicated = true;
    full.allowGuests = false;
    full.uptimeSeconds = 4294967295u;
    full.playerNames = {"Ann", "B\"ob"};
    full.thumbnailSha256 = "ab12";
    std::string const jpeg("\xff\xd8\0\x01\r\n", 6);

    struct Case {
        std::function<void()> send;
        MasterResult::Kind kind;
        unsigned tag;
        char const* method;
        std::string target;
        char const* contentType;
        char const* bearer;
        std::string body;
    } const cases[] = {
        {[&] { master.logIn("ann", "pa\"ss"); }, MasterResult::LogIn, 0, "POST", "/api/v1/auth/login",
         "application/json", "", R"({"login":"ann","password":"pa\"ss","device_name":"Quorvale 66"})"},
        {[&] { master.createHostingKey("tok", "My \"Server\""); }, MasterResult::CreateHostingKey, 0, "POST",
         "/api/v1/auth/hosting-keys", "application/json", "Bearer tok", R"({"label":"My \"Server\""})"},
        {[&] { master.heartbeat("hk", MasterHeartbeat{}); }, MasterResult::Heartbeat, 0, "POST",
         "/api/v1/servers/heartbeat", "application/json", "Bearer hk",
         R"({"port":8765,"name":"","game_version":66,"players":0,"max_players":0,"passworded":false,)"
         R"("dedicated":false,"allow_guests":true,"uptime_seconds":0,"player_names":[],"thumbnail_sha256":null})"},
        {[&] { master.heartbeat("hk", full); }, MasterResult::Heartbeat, 0, "POST", "/api/v1/servers/heartbeat",
         "application/json", "Bearer hk",
         R"({"port":9000,"name":"Ann's \"Place\"\nTwo","game_version":66,"players":2,"max_players":16,)"
         R"("passworded":true,"dedicated":true,"allow_guests":false,"uptime_seconds":4294967295,)"
         R"("player_names":["Ann","B\"ob"],"thumbnail_sha256":"ab12"})"},
        {[&] { master.uploadThumbnail("hk", jpeg); }, MasterResult::UploadThumbnail, 0, "PUT",
         "/api/v1/servers/thumbnail", "image/jpeg", "Bearer hk", jpeg},
        {[&] { master.verifyPlayer("hk", 12, 7, "srv-1", "nonce\"1", -5, "proof", 33); }, MasterResult::VerifyPlayer,
         33, "POST", "/api/v1/auth/verify-player", "application/json", "Bearer hk",
         R"({"user_id":12,"key_id":7,"server_identity":"srv-1","challenge":"nonce\"1","issued_at":-5,"proof":"proof"})"},
        {[&] { master.fetchLatestVersion(); }, MasterResult::FetchLatestVersion, 0, "GET",
         "/api/v1/version/latest?channel=stable&platform=linux", "", "", ""},
        {[&] { master.fetchUpdateManifest(base + "/updates/manifest.json"); }, MasterResult::FetchUpdateManifest, 0,
         "GET", "/updates/manifest.json", "", "", ""},
        {[&] { master.downloadUpdateFile(base + "/updates/files/a.txt", (dir / "a.txt").string(), 4); },
         MasterResult::DownloadUpdateFile, 4, "GET", "/updates/files/a.txt", "", "", ""},
    };
    for (Case const& c : cases)
        c.send();

    std::vector<MasterResult> results = collect(std::size(cases));
    std::vector<StandIn::Request> requests = stand.requests();
    ASSERT_EQ(results.size(), std::size(cases));
    ASSERT_EQ(requests.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); i++) {
        Case const& c = cases[i];
        StandIn::Request const& request = requests[i];
        SCOPED_TRACE(c.target);
        EXPECT_EQ(results[i].kind, c.kind); // results come in the order of sending
        EXPECT_EQ(results[i].tag, c.tag);
        EXPECT_EQ(request.method, c.method);
        EXPECT_EQ(request.target, c.target);
        EXPECT_EQ(request.header("accept"), "application/json");
        EXPECT_EQ(request.header("user-agent"), "Quorvale/66");
        EXPECT_EQ(request.hasHeader("content-type"), *c.contentType != 0);
        EXPECT_EQ(request.header("content-type"), c.contentType);
        EXPECT_EQ(request.hasHeader("authorization"), *c.bearer != 0);
        EXPECT_EQ(request.header("authorization"), c.bearer);
        EXPECT_EQ(request.body, c.body);
    }
}

TEST_F(MasterServerTest, AnswersAreReadByTheRuleOfTheirKind) {
    std::string const manifestUrl = stand.baseUrl() + "/manifest.json";
    auto logIn = [&] { master.logIn("ann", "pw"); };
    auto hostingKey = [&] { master.createHostingKey("tok", "label"); };
    auto heartbeat = [&] { master.heartbeat("hk", MasterHeartbeat{}); };
    auto verify = [&] { master.verifyPlayer("hk", 1, 2, "srv", "c", 3, "p", 9); };
    auto version = [&] { master.fetchLatestVersion(); };
    auto manifest = [&] { master.fetchUpdateManifest(manifestUrl); };
    std::string const noLogin = "The master server didn't send a login back.";
    std::string const nobody = "The master server didn't say who that was.";
    std::string const noVersion = "The master server didn't say what the newest version is.";

    struct Case {
        char const* what;
        std::function<void()> send;
        std::string answer;
        std::function<void(MasterResult const&)> check;
    } const cases[] = {
        {"login", logIn, R"({"token":"t1","user":{"username":"Ann","id":42}})",
         [](MasterResult const& r) {
             EXPECT_TRUE(r.ok);
             EXPECT_EQ(r.token, "t1");
             EXPECT_EQ(r.username, "Ann");
             EXPECT_EQ(r.userId, 42);
         }},
        {"login without a name keeps its token", logIn, R"({"token":"t1","user":{"id":3.9}})",
         [&](MasterResult const& r) {
             EXPECT_FALSE(r.ok);
             EXPECT_EQ(r.error, noLogin);
             EXPECT_EQ(r.token, "t1");
             EXPECT_EQ(r.userId, 3);
         }},
        {"login id out of range", logIn, R"({"token":"t","user":{"username":"A","id":1e12}})",
         [](MasterResult const& r) { EXPECT_EQ(r.userId, INT32_MIN); }},
        {"login id as text", logIn, R"({"token":"t","user":{"username":"A","id":"5"}})",
         [](MasterResult const& r) { EXPECT_EQ(r.userId, 0); }},
        {"login answer of another shape", logIn, R"([1,2])", [&](MasterResult const& r) { EXPECT_EQ(r.error, noLogin); }},
        {"hosting key", hostingKey, R"({"key":"hk-9"})",
         [](MasterResult const& r) {
             EXPECT_TRUE(r.ok);
             EXPECT_EQ(r.hostingKey, "hk-9");
         }},
        {"no hosting key", hostingKey, R"({"key":7})",
         [](MasterResult const& r) { EXPECT_EQ(r.error, "The master server didn't send a hosting key."); }},
        {"heartbeat", heartbeat, R"({"identity":"srv-1","thumbnail_wanted":true})",
         [](MasterResult const& r) {
             EXPECT_TRUE(r.ok);
             EXPECT_EQ(r.identity, "srv-1");
             EXPECT_TRUE(r.thumbnailWanted);
         }},
        {"heartbeat flag that is not true", heartbeat, R"({"thumbnail_wanted":1})",
         [](MasterResult const& r) {
             EXPECT_TRUE(r.ok);
             EXPECT_FALSE(r.thumbnailWanted);
         }},
        {"verified player", verify, R"({"user_id":5,"username":"Bo"})",
         [](MasterResult const& r) {
             EXPECT_TRUE(r.ok);
             EXPECT_EQ(r.tag, 9u);
             EXPECT_EQ(r.userId, 5);
             EXPECT_EQ(r.username, "Bo");
         }},
        {"player id 0", verify, R"({"user_id":0,"username":"Bo"})",
         [&](MasterResult const& r) { EXPECT_EQ(r.error, nobody); }},
        {"player without a name", verify, R"({"user_id":5})", [&](MasterResult const& r) {
             EXPECT_FALSE(r.ok);
             EXPECT_EQ(r.error, nobody);
         }},
        {"version with files ending in a slash", version, R"({"game_version":70,"files_url":"https://u.example/70/"})",
         [](MasterResult const& r) {
             EXPECT_TRUE(r.ok);
             EXPECT_EQ(r.gameVersion, 70);
             EXPECT_EQ(r.versionName, "70");
             EXPECT_EQ(r.manifestUrl, "https://u.example/70/manifest.json");
         }},
        {"version with files without a slash", version,
         R"({"game_version":70,"name":"Seventy","files_url":"https://u.example/70","notes_url":"https://n"})",
         [](MasterResult const& r) {
             EXPECT_EQ(r.versionName, "Seventy");
             EXPECT_EQ(r.filesUrl, "https://u.example/70");
             EXPECT_EQ(r.manifestUrl, "https://u.example/70/manifest.json");
             EXPECT_EQ(r.notesUrl, "https://n");
         }},
        {"version with its own manifest", version,
         R"({"game_version":67,"files_url":"https://f","manifest_url":"https://m/list.json"})",
         [](MasterResult const& r) { EXPECT_EQ(r.manifestUrl, "https://m/list.json"); }},
        {"version 0", version, R"({"game_version":0,"name":"N"})",
         [&](MasterResult const& r) {
             EXPECT_FALSE(r.ok);
             EXPECT_EQ(r.error, noVersion);
             EXPECT_EQ(r.versionName, "N");
         }},
        {"manifest", manifest, " {\"files\": []}\n",
         [](MasterResult const& r) {
             EXPECT_TRUE(r.ok);
             EXPECT_EQ(r.body, " {\"files\": []}\n");
         }},
        {"manifest that is not JSON", manifest, "files: none",
         [](MasterResult const& r) {
             EXPECT_FALSE(r.ok);
             EXPECT_EQ(r.error.rfind("The master server's answer couldn't be read (", 0), 0u) << r.error;
             EXPECT_EQ(r.body, "");
         }},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        stand.otherwise([&](StandIn::Request const&) { return json(200, c.answer); });
        c.send();
        c.check(one());
    }
}

TEST_F(MasterServerTest, FailedStatusesGiveTheMasterServersOwnWords) {
    auto sendKind = [&](MasterResult::Kind kind, std::string const& path, std::string const& output = "") {
        MasterServer::Request request;
        request.kind = kind;
        request.url = stand.baseUrl() + path;
        request.outputPath = output;
        master.send(request);
    };
    std::filesystem::path const emptyDownload = dir / "empty.bin";
    std::string const unreadable = "The master server's answer couldn't be read (";

    struct Case {
        char const* what;
        StandIn::Answer answer;
        std::function<void()> send;
        bool ok;
        std::string error; // a prefix when it ends in "("
        std::string code;
    } const cases[] = {
        {"field messages in the order of their names",
         json(422, R"({"error":{"message":"Bad","code":"invalid","fields":)"
                   R"({"title":["t1","t2"],"body":["b1"],"other":"x","n":[1,"n1"]}}})"),
         [&] { master.heartbeat("hk", {}); }, false, "b1 n1 t1 t2", "invalid"},
        {"a message without fields", json(422, R"({"error":{"message":"Bad","code":"invalid","fields":{}}})"),
         [&] { master.heartbeat("hk", {}); }, false, "Bad", "invalid"},
        {"a message without code", json(401, R"({"error":{"message":"Who are you?"}})"),
         [&] { master.logIn("a", "b"); }, false, "Who are you?", ""},
        {"a message that is no text", json(403, R"({"error":{"message":5,"code":"forbidden"}})"),
         [&] { master.logIn("a", "b"); }, false, "The master server answered with 403.", ""},
        {"a page that is not JSON", json(500, "<html>oops</html>"), [&] { master.heartbeat("hk", {}); }, false,
         "The master server answered with 500.", ""},
        {"a logout with no content", json(204, ""), [&] { sendKind(MasterResult::LogOut, "/api/v1/auth/logout"); },
         true, "", ""},
        {"a thumbnail with no content", json(204, ""), [&] { sendKind(MasterResult::FetchThumbnail, "/t.jpg"); }, true,
         "", ""},
        {"a download with no content", json(204, ""),
         [&] { sendKind(MasterResult::DownloadUpdateFile, "/f", emptyDownload.string()); }, true, "", ""},
        {"a heartbeat with no content", json(204, ""), [&] { master.heartbeat("hk", {}); }, false, unreadable, ""},
        {"a thumbnail that is not there", json(404, "gone"), [&] { sendKind(MasterResult::FetchThumbnail, "/t.jpg"); },
         false, "The master server answered with 404.", ""},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        stand.otherwise([&](StandIn::Request const&) { return c.answer; });
        c.send();
        MasterResult result = one();
        EXPECT_EQ(result.ok, c.ok) << result.error;
        if (c.error.back() == '(')
            EXPECT_EQ(result.error.rfind(c.error, 0), 0u) << result.error;
        else
            EXPECT_EQ(result.error, c.error);
        EXPECT_EQ(result.errorCode, c.code);
    }
    EXPECT_TRUE(std::filesystem::exists(emptyDownload));
    EXPECT_EQ(std::filesystem::file_size(emptyDownload), 0u);
}

TEST_F(MasterServerTest, AnAnswerLargerThanFourMebibytesIsRefused) {
    size_t const cap = 4194304;
    std::string const exact = "\"" + std::string(cap - 2, 'a') + "\"";
    stand.on("GET", "/exact.json", json(200, exact));
    stand.on("GET", "/over.json", json(200, exact + " "));
    master.fetchUpdateManifest(stand.baseUrl() + "/exact.json");
    master.fetchUpdateManifest(stand.baseUrl() + "/over.json");
    std::vector<MasterResult> results = collect(2);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_TRUE(results[0].ok) << results[0].error;
    EXPECT_EQ(results[0].body.size(), cap);
    EXPECT_FALSE(results[1].ok);
    EXPECT_EQ(results[1].error, reachFailure(CURLE_WRITE_ERROR));
    EXPECT_EQ(results[1].body, "");
}

TEST_F(MasterServerTest, WithoutABaseAddressOnlyAbsoluteAddressesAreAsked) {
    master.setBaseUrl(stand.baseUrl() + "//");
    EXPECT_EQ(master.getBaseUrl(), stand.baseUrl());
    EXPECT_EQ(master.urlFor("/api/v1/servers/heartbeat"), stand.baseUrl() + "/api/v1/servers/heartbeat");

    master.setBaseUrl("");
    EXPECT_FALSE(master.hasBaseUrl());
    stand.on("GET", "/manifest.json", json(200, "{}"));
    master.heartbeat("hk", {});
    master.logIn("a", "b");
    master.fetchUpdateManifest(stand.baseUrl() + "/manifest.json");
    std::vector<MasterResult> results = collect(3);
    ASSERT_EQ(results.size(), 3u);
    for (int i : {0, 1}) {
        EXPECT_FALSE(results[i].ok);
        EXPECT_EQ(results[i].error, "No master server is set, see the Networking settings.");
    }
    EXPECT_TRUE(results[2].ok) << results[2].error;
    ASSERT_EQ(stand.requests().size(), 1u);
    EXPECT_EQ(stand.requests()[0].target, "/manifest.json");
}

TEST_F(MasterServerTest, DownloadsReplaceTheirFileOnlyOnSuccess) {
    std::string const bytes("\x00\x01\xfe\xff payload", 12);
    stand.on("GET", "/files/a.bin", json(200, bytes));
    std::filesystem::path const older = dir / "older.bin";
    qvl::test::writeFile(older, "old");
    std::filesystem::path const deep = dir / "Update" / "files" / "deep" / "a.bin";

    master.downloadUpdateFile(stand.baseUrl() + "/files/missing.bin", older.string(), 1);
    master.downloadUpdateFile(stand.baseUrl() + "/files/a.bin", deep.string(), 2);
    std::vector<MasterResult> results = collect(2);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_FALSE(results[0].ok);
    EXPECT_EQ(results[0].error, "The download answered with 404.");
    EXPECT_EQ(qvl::test::readFile(older), "old");
    EXPECT_TRUE(results[1].ok) << results[1].error;
    EXPECT_EQ(results[1].tag, 2u);
    EXPECT_EQ(qvl::test::readFile(deep), bytes);
}

// Addresses come from the settings and from answers: only "http" and "https" are spoken, also
// after a redirect, so that no answer can make the game read a local file or another service.
TEST_F(MasterServerTest, OnlyHttpAndHttpsAreSpokenAlsoAfterARedirect) {
    std::filesystem::create_directories(dir / "api" / "v1" / "servers");
    qvl::test::writeFile(dir / "api" / "v1" / "servers" / "heartbeat", R"({"identity":"read-from-a-file"})");
    int const nobodyListens = qvl::test::freeLoopbackPort();
    std::string const base = stand.baseUrl();
    stand.on("POST", "/to-ftp", redirect("ftp://127.0.0.1:" + std::to_string(nobodyListens) + "/x"));
    stand.on("POST", "/to-file", redirect("file://" + (dir / "api/v1/servers/heartbeat").string()));
    // A POST that is redirected goes on as a GET.
    stand.on("POST", "/hop1", redirect(base + "/hop2"));
    stand.on("GET", "/hop2", redirect(base + "/hop3"));
    stand.on("GET", "/hop3", redirect(base + "/hop4"));
    stand.on("GET", "/hop4", json(200, R"({"identity":"after-three-hops"})"));

    auto heartbeatAt = [&](std::string const& url) {
        MasterServer::Request request;
        request.kind = MasterResult::Heartbeat;
        request.method = "POST";
        request.url = url;
        request.body = "{}";
        master.send(request);
        return one();
    };
    master.setBaseUrl("file://" + dir.str());
    master.heartbeat("hk", {});
    MasterResult local = one();
    EXPECT_EQ(local.error, reachFailure(CURLE_UNSUPPORTED_PROTOCOL));
    EXPECT_EQ(local.identity, "");

    MasterResult ftp = heartbeatAt(base + "/to-ftp");
    EXPECT_EQ(ftp.error, reachFailure(CURLE_UNSUPPORTED_PROTOCOL));
    MasterResult file = heartbeatAt(base + "/to-file");
    EXPECT_EQ(file.error, reachFailure(CURLE_UNSUPPORTED_PROTOCOL));
    EXPECT_EQ(file.identity, "");

    MasterResult three = heartbeatAt(base + "/hop1");
    EXPECT_TRUE(three.ok) << three.error;
    EXPECT_EQ(three.identity, "after-three-hops");
    stand.on("GET", "/hop4", redirect(base + "/hop5"));
    stand.on("GET", "/hop5", json(200, R"({"identity":"after-four-hops"})"));
    MasterResult four = heartbeatAt(base + "/hop1");
    EXPECT_EQ(four.error, reachFailure(CURLE_TOO_MANY_REDIRECTS));
}

// Update manifests and files decide what the game runs next: "https" only, except from a
// stand-in on this machine's loopback address, and never redirected to plain "http".
TEST_F(MasterServerTest, UpdatesComeOnlyOverHttpsOrFromLoopback) {
    std::string const base = stand.baseUrl();
    stand.on("GET", "/manifest.json", json(200, "{}"));
    stand.on("GET", "/moved.json", redirect(base + "/manifest.json"));

    struct Case {
        std::string url;
        bool allowed;
    } const cases[] = {
        {base + "/manifest.json", true},
        {"HTTP://127.0.0.1:" + std::to_string(stand.port()) + "/manifest.json", true},
        {"http://updates.example.com/manifest.json", false},
        {"http://127.0.0.1@updates.example.com/manifest.json", false},
        {"http://127.0.0.1.example.com/manifest.json", false},
        {"ftp://127.0.0.1/manifest.json", false},
        {"file:///etc/hostname", false},
        {"not an address", false},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.url);
        master.fetchUpdateManifest(c.url);
        MasterResult result = one();
        EXPECT_EQ(result.ok, c.allowed) << result.error;
        if (!c.allowed) {
            EXPECT_EQ(result.error, "Updates are only fetched over https, not from " + c.url);
        }
    }
    std::filesystem::path const target = dir / "Update" / "files" / "game.bin";
    master.downloadUpdateFile("http://updates.example.com/game.bin", target.string(), 5);
    MasterResult download = one();
    EXPECT_EQ(download.error, "Updates are only fetched over https, not from http://updates.example.com/game.bin");
    EXPECT_FALSE(std::filesystem::exists(target));

    size_t const asked = stand.requests().size();
    master.fetchUpdateManifest(base + "/moved.json");
    MasterResult moved = one();
    EXPECT_EQ(moved.error, reachFailure(CURLE_UNSUPPORTED_PROTOCOL));
    ASSERT_EQ(stand.requests().size(), asked + 1);
    EXPECT_EQ(stand.requests().back().target, "/moved.json");
}

TEST_F(MasterServerTest, CertificatesAreVerified) {
    StandIn secure(StandIn::Transport::tls);
    ASSERT_TRUE(secure.listening());
    secure.on("POST", "/api/v1/servers/heartbeat", json(200, R"({"identity":"unverified"})"));
    master.setBaseUrl(secure.baseUrl());
    master.heartbeat("hk", {});
    MasterResult result = one();
    EXPECT_FALSE(result.ok);
    // Which text depends on whether the machine has any trusted certificates at all.
    EXPECT_EQ(result.error.rfind("Couldn't reach the master server: ", 0), 0u) << result.error;
    EXPECT_EQ(result.identity, "");
    EXPECT_TRUE(secure.requests().empty());
}

// A shutdown never waits out a stalled master server: destroying the client calls off the
// request in flight. The proof is that this test ends at all: a download that keeps trickling
// has no time limit of its own.
TEST_F(MasterServerTest, DestroyingTheClientCallsOffTheRequestInFlight) {
    qvl::test::Watchdog guard(120s, "Destroying a master-server client with a request in flight");
    stand.on("GET", "/trickle.bin", mode(StandIn::Answer::Mode::trickle));
    stand.on("POST", "/api/v1/servers/heartbeat", mode(StandIn::Answer::Mode::silent));
    std::filesystem::path const target = dir / "Update" / "files" / "trickle.bin";

    auto client = std::make_unique<MasterServer>();
    client->setBaseUrl(stand.baseUrl());
    client->downloadUpdateFile(stand.baseUrl() + "/trickle.bin", target.string(), 0);
    client->heartbeat("hk", {}); // still queued: dropped without a result
    ASSERT_TRUE(stand.waitForRequests(1));
    client.reset();
    EXPECT_FALSE(std::filesystem::exists(target));

    client = std::make_unique<MasterServer>();
    client->setBaseUrl(stand.baseUrl());
    client->heartbeat("hk", {});
    ASSERT_TRUE(stand.waitForRequests(2));
    client.reset();
}

// Start-up waits for one kind of result at most 300 rounds of 100 ms; the clock here is the
// test's own, so a master server that never answers costs no real time.
TEST_F(MasterServerTest, WaitingForAResultGivesUpAfterThirtySeconds) {
    stand.on("GET", "/api/v1/version/latest?channel=stable&platform=linux", json(200, R"({"game_version":67})"));
    stand.on("POST", "/api/v1/auth/login", mode(StandIn::Answer::Mode::silent));
    master.fetchLatestVersion();
    master.logIn("ann", "secret");
    // One worker serves the queue in order: the version result is in before the login is asked.
    ASSERT_TRUE(stand.waitForRequests(2));

    std::chrono::milliseconds clock{0};
    int sleeps = 0;
    MasterResult result;
    EXPECT_FALSE(qvl::online::waitForMasterResult(master, MasterResult::LogIn, result, [&](std::chrono::milliseconds pause) {
        clock += pause;
        sleeps++;
    }));
    EXPECT_EQ(clock, 30000ms);
    EXPECT_EQ(sleeps, 300);
    EXPECT_EQ(result.token, "");
    EXPECT_TRUE(master.takeResults().empty()) << "a result of another kind taken while waiting is dropped";
}

TEST_F(MasterServerTest, WaitingForAResultReturnsTheOneOfItsKind) {
    stand.on("POST", "/api/v1/servers/heartbeat", json(200, R"({"identity":"srv-1"})"));
    stand.on("POST", "/api/v1/auth/login", json(200, R"({"token":"t","user":{"username":"Ann","id":4}})"));
    master.heartbeat("hk", {});
    master.logIn("ann", "secret");
    MasterResult result;
    EXPECT_TRUE(qvl::online::waitForMasterResult(master, MasterResult::LogIn, result));
    EXPECT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.username, "Ann");
    EXPECT_TRUE(master.takeResults().empty()) << "the heartbeat's result was taken and dropped";
}

} // namespace
