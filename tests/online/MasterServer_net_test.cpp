#include "online/MasterServer.h"

#include <filesystem>
#include <functional>
#include <thread>

#include <curl/curl.h>
#include <gtest/gtest.h>

#include "core/Crypto.h"
#include "support/StandInMasterServer.h"
#include "support/TestSupport.h"

namespace {

using qvl::online::MasterForumPost;
using qvl::online::MasterHeartbeat;
using qvl::online::MasterResult;
using qvl::online::MasterServer;
using StandIn = qvl::test::StandInMasterServer;
using namespace std::chrono_literals;

// The body goes out as given, so the tests also use this for answers that are no JSON at all, such
// as an HTML error page or the bytes of an archive.
StandIn::Answer json(int status, std::string body) { return StandIn::json(status, std::move(body)); }

// An answer that differs from the default in its mode alone; the tests use it for a server that
// stays silent and for one that trickles its body.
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

// The second half of the text is asked of the libcurl in use instead of being written out here,
// since its wording may differ between libcurl versions.
std::string reachFailure(CURLcode code) {
    return std::string("Couldn't reach the master server: ") + curl_easy_strerror(code);
}

// GoogleTest makes a new object of this class for each test, so no queued request, recorded
// request or file is carried over from one test to the next. The order of the data members
// matters, as they are destroyed in reverse.
class MasterServerTest : public ::testing::Test {
protected:
    // The program starts libcurl once at start-up; the tests stand in for that.
    static void SetUpTestSuite() { curl_global_init(CURL_GLOBAL_ALL); }
    // Runs after the last test's fixture object is gone, and with it the last client, so nothing
    // uses libcurl any more by then.
    static void TearDownTestSuite() { curl_global_cleanup(); }

    void SetUp() override {
        ASSERT_TRUE(stand.listening());
        master.setBaseUrl(stand.baseUrl());
    }

    // The next `count` results of `client`, waiting for them (the limit only guards a hang).
    static std::vector<MasterResult> collect(MasterServer& client, size_t count) {
        // May hold more than count results, because a batch is appended whole, or fewer when the
        // time ran out. Callers with several requests therefore check the size before they index.
        std::vector<MasterResult> all;
        // There is no step expression: the loop ends when enough results are in or at the break
        // below.
        for (auto start = std::chrono::steady_clock::now(); all.size() < count;) {
            for (MasterResult& result : client.takeResults())
                all.push_back(std::move(result));
            // Looked at after the batch has been taken, so results that come in with the last
            // round still count.
            if (std::chrono::steady_clock::now() - start > 60s)
                break;
            std::this_thread::sleep_for(2ms);
        }
        return all;
    }
    // The same for the fixture's own client; the static form above takes any client.
    std::vector<MasterResult> collect(size_t count) { return collect(master, count); }
    // For tests with a single request under way: were there more results in the batch, all but the
    // first would be lost. When nothing came in time it gives a default result, so the test fails
    // at its checks instead of calling front on an empty vector.
    MasterResult one() {
        std::vector<MasterResult> results = collect(1);
        return results.empty() ? MasterResult{} : results.front();
    }

    // Declared first and so destroyed last: the client writes its downloads in here and must have
    // ended before the folder goes.
    qvl::test::TempDir dir;
    StandIn stand;
    MasterServer master; // ends before the stand-in does
};

TEST_F(MasterServerTest, EachRequestCarriesItsMethodPathHeadersAndBody) {
    // One empty object for every request. Some kinds can't be satisfied by it, a login without a
    // token for instance, which is why this test looks at kind and tag but not at ok.
    stand.otherwise([](StandIn::Request const&) { return json(200, "{}"); });
    std::string const base = stand.baseUrl();
    MasterHeartbeat full;
    full.port = 9000;
    // Quotes and a line break, which have to be escaped in the JSON body; the expected text
    // further down has them as \" and \n.
    full.name = "Ann's \"Place\"\nTwo";
    full.players = 2;
    full.maxPlayers = 16;
    full.passworded = true;
    full.dedicated = true;
    full.allowGuests = false;
    // The largest 32-bit unsigned value, 2^32 - 1. It would come out as -1 if it passed through a
    // signed 32-bit number on its way into the JSON.
    full.uptimeSeconds = 4294967295u;
    full.playerNames = {"Ann", "B\"ob"};
    full.thumbnailSha256 = "ab12";
    // The length is given because the third byte is zero and would otherwise end the string after
    // two bytes. The zero and the CR LF at the end show that the upload is sent as raw bytes and
    // not as text.
    std::string const jpeg("\xff\xd8\0\x01\r\n", 6);

    // An empty contentType or bearer means that the header must be missing altogether. A row
    // without a sender stands for a further request made by the row before it, so that rows,
    // requests and results keep the same index.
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
        {[&] { master.checkToken("tok"); }, MasterResult::CheckToken, 0, "GET", "/api/v1/auth/me", "", "Bearer tok",
         ""},
        {[&] { master.requestPlayingKey("tok"); }, MasterResult::RequestPlayingKey, 0, "POST",
         "/api/v1/auth/playing-key", "application/json", "Bearer tok", "{}"},
        {[&] { master.logOut("tok", 0); }, MasterResult::LogOut, 0, "POST", "/api/v1/auth/logout", "application/json",
         "Bearer tok", "{}"},
        // Two requests, the playing key's withdrawal first
        // (the case without a sender is the second).
        {[&] { master.logOut("tok", 5); }, MasterResult::LogOut, 0, "DELETE", "/api/v1/auth/playing-keys/5", "",
         "Bearer tok", ""},
        {{}, MasterResult::LogOut, 0, "POST", "/api/v1/auth/logout", "application/json", "Bearer tok", "{}"},
        {[&] { master.fetchServers(0); }, MasterResult::FetchServers, 0, "GET",
         "/api/v1/servers?sort=-players&per_page=200", "", "", ""},
        {[&] { master.fetchServers(66); }, MasterResult::FetchServers, 0, "GET",
         "/api/v1/servers?sort=-players&per_page=200&game_version=66", "", "", ""},
        {[&] { master.fetchServerDetail(12); }, MasterResult::FetchServerDetail, 12, "GET", "/api/v1/servers/12", "",
         "", ""},
        {[&] { master.fetchThumbnail(base + "/pictures/12.jpg", 12); }, MasterResult::FetchThumbnail, 12, "GET",
         "/pictures/12.jpg", "", "", ""},
        {[&] { master.fetchAddOns(0); }, MasterResult::FetchAddOns, 0, "GET", "/api/v1/addons?per_page=500&page=1", "",
         "", ""},
        {[&] { master.fetchAddOns(-3); }, MasterResult::FetchAddOns, 0, "GET", "/api/v1/addons?per_page=500&page=1", "",
         "", ""},
        {[&] { master.fetchAddOns(2); }, MasterResult::FetchAddOns, 0, "GET", "/api/v1/addons?per_page=500&page=2", "",
         "", ""},
        {[&] { master.downloadAddOn(base + "/a.zip", (dir / "a.zip.download").string(), 9); },
         MasterResult::DownloadAddOn, 9, "GET", "/a.zip", "", "", ""},
        {[&] { master.fetchForumSections(3); }, MasterResult::FetchForumSections, 3, "GET", "/api/v1/forum/sections",
         "", "", ""},
        {[&] { master.fetchForumThreads(4, 0, 25, 7); }, MasterResult::FetchForumThreads, 7, "GET",
         "/api/v1/forum/sections/4/threads?page=1&per_page=25", "", "", ""},
        {[&] { master.fetchForumThread(8, 3, 10, 2); }, MasterResult::FetchForumThread, 2, "GET",
         "/api/v1/forum/threads/8?page=3&per_page=10", "", "", ""},
        {[&] { master.postForumThread("tok", 4, "Hi", "a \"b\"\n", 2); }, MasterResult::PostForum, 2, "POST",
         "/api/v1/forum/sections/4/threads", "application/json", "Bearer tok", R"({"title":"Hi","body":"a \"b\"\n"})"},
        {[&] { master.postForumReply("tok", 8, "x", 3); }, MasterResult::PostForum, 3, "POST",
         "/api/v1/forum/threads/8/posts", "application/json", "Bearer tok", R"({"body":"x"})"},
    };
    // Nothing is waited for between the calls, so the requests pile up in the client's queue and
    // the order of the results is put to the test as well.
    for (Case const& c : cases)
        if (c.send)
            c.send();

    // One result is due for each row, also for the row without a sender, since logOut with a key
    // id gives a result for each of its two requests.
    std::vector<MasterResult> results = collect(std::size(cases));
    std::vector<StandIn::Request> requests = stand.requests();
    // Both sizes are asserted because one index runs through the results, the requests and the
    // table.
    ASSERT_EQ(results.size(), std::size(cases));
    ASSERT_EQ(requests.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); i++) {
        Case const& c = cases[i];
        StandIn::Request const& request = requests[i];
        // Names the request in each failure message, as the checks below are the same for every
        // row.
        SCOPED_TRACE(std::string(c.method) + " " + c.target);
        EXPECT_EQ(results[i].kind, c.kind); // results come in the order of sending
        EXPECT_EQ(results[i].tag, c.tag);
        EXPECT_EQ(request.method, c.method);
        EXPECT_EQ(request.target, c.target);
        // The same for every kind, also for the requests that fetch a picture or an archive.
        EXPECT_EQ(request.header("accept"), "application/json");
        EXPECT_EQ(request.header("user-agent"), "Quorvale/66");
        // The first character tells whether the row expects the header: 0 means an empty string
        // and so no header. Asking hasHeader as well as header tells a header that is missing from
        // one that was sent empty.
        EXPECT_EQ(request.hasHeader("content-type"), *c.contentType != 0);
        EXPECT_EQ(request.header("content-type"), c.contentType);
        EXPECT_EQ(request.hasHeader("authorization"), *c.bearer != 0);
        EXPECT_EQ(request.header("authorization"), c.bearer);
        EXPECT_EQ(request.body, c.body);
    }
}

// Every answer here has status 200, so whether a result is ok depends on the fields its kind
// needs. A failed result still carries what could be read, such as the token of a login whose user
// has no name.
TEST_F(MasterServerTest, AnswersAreReadByTheRuleOfTheirKind) {
    std::string const manifestUrl = stand.baseUrl() + "/manifest.json";
    // The senders are shared by the rows, so rows with the same sender differ only in the answer
    // and in what must be read from it.
    auto logIn = [&] { master.logIn("ann", "pw"); };
    auto hostingKey = [&] { master.createHostingKey("tok", "label"); };
    auto heartbeat = [&] { master.heartbeat("hk", MasterHeartbeat{}); };
    auto verify = [&] { master.verifyPlayer("hk", 1, 2, "srv", "c", 3, "p", 9); };
    auto version = [&] { master.fetchLatestVersion(); };
    auto manifest = [&] { master.fetchUpdateManifest(manifestUrl); };
    // These three texts are each expected by an answer that lacks something its kind can't do
    // without: token and name for a login, id and name for a player, a number other than 0 for a
    // version.
    std::string const noLogin = "The master server didn't send a login back.";
    std::string const nobody = "The master server didn't say who that was.";
    std::string const noVersion = "The master server didn't say what the newest version is.";

    // The login rows show how a number is read: 3.9 is cut to 3, 1e12 lies beyond the 32-bit range
    // and gives INT32_MIN, and the text "5" is not converted but gives 0.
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
             // The missing username alone makes this fail; the token and the id are there.
             EXPECT_FALSE(r.ok);
             EXPECT_EQ(r.error, noLogin);
             EXPECT_EQ(r.token, "t1");
             EXPECT_EQ(r.userId, 3);
         }},
        {"login id out of range", logIn, R"({"token":"t","user":{"username":"A","id":1e12}})",
         [](MasterResult const& r) { EXPECT_EQ(r.userId, INT32_MIN); }},
        {"login id as text", logIn, R"({"token":"t","user":{"username":"A","id":"5"}})",
         [](MasterResult const& r) { EXPECT_EQ(r.userId, 0); }},
        {"login answer of another shape", logIn, R"([1,2])",
         [&](MasterResult const& r) { EXPECT_EQ(r.error, noLogin); }},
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
             // Only a JSON true sets the flag. The number 1 is not taken for it, and it doesn't
             // spoil the heartbeat either.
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
        {"player without a name", verify, R"({"user_id":5})",
         [&](MasterResult const& r) {
             EXPECT_FALSE(r.ok);
             EXPECT_EQ(r.error, nobody);
         }},
        {"version with files ending in a slash", version, R"({"game_version":70,"files_url":"https://u.example/70/"})",
         [](MasterResult const& r) {
             EXPECT_TRUE(r.ok);
             EXPECT_EQ(r.gameVersion, 70);
             // The answer has no name, so the version number written as text takes its place.
             EXPECT_EQ(r.versionName, "70");
             // No manifest_url was sent, so the address is made from files_url and
             // "manifest.json". This files_url already ends in a slash, which must not be doubled.
             EXPECT_EQ(r.manifestUrl, "https://u.example/70/manifest.json");
         }},
        {"version with files without a slash", version,
         R"({"game_version":70,"name":"Seventy","files_url":"https://u.example/70","notes_url":"https://n"})",
         [](MasterResult const& r) {
             EXPECT_EQ(r.versionName, "Seventy");
             // Kept as it was sent; the slash that is missing here is added only in the manifest
             // address made from it.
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
             // The name is read although game version 0 makes the whole answer a failure.
             EXPECT_EQ(r.versionName, "N");
         }},
        {"manifest", manifest, " {\"files\": []}\n",
         [](MasterResult const& r) {
             EXPECT_TRUE(r.ok);
             // The manifest is handed on as received, with its leading space and its line break.
             // It is parsed to see that it is JSON but not written anew.
             EXPECT_EQ(r.body, " {\"files\": []}\n");
         }},
        {"manifest that is not JSON", manifest, "files: none",
         [](MasterResult const& r) {
             EXPECT_FALSE(r.ok);
             // Finding the text at position 0 means that the error starts with it; what follows
             // the bracket is not compared.
             EXPECT_EQ(r.error.rfind("The master server's answer couldn't be read (", 0), 0u) << r.error;
             // Text that failed to parse isn't passed on, so a caller finds no body to use by
             // mistake.
             EXPECT_EQ(r.body, "");
         }},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        // Replaces the answer of the row before. That is possible because one() has already waited
        // for that row's result, so no earlier request can pick up the new answer.
        stand.otherwise([&](StandIn::Request const&) { return json(200, c.answer); });
        c.send();
        c.check(one());
    }
}

// Covers answers with an error status and answers with no content. A 204 is a success for a
// logout, a thumbnail and a download, but not for a heartbeat, whose empty body can't be read as
// JSON.
TEST_F(MasterServerTest, FailedStatusesGiveTheMasterServersOwnWords) {
    // Queues a bare request instead of calling the method for its kind, so that the kind alone
    // decides how the answer is read. Whatever isn't set here, the HTTP method included, keeps its
    // default.
    auto sendKind = [&](MasterResult::Kind kind, std::string const& path, std::string const& output = "") {
        MasterServer::Request request;
        request.kind = kind;
        request.url = stand.baseUrl() + path;
        request.outputPath = output;
        master.send(request);
    };
    // Kept outside the table because the file is looked at once more after the loop.
    std::filesystem::path const emptyDownload = dir / "empty.bin";
    std::string const unreadable = "The master server's answer couldn't be read (";

    // In the first row the fields are taken by name: body gives "b1", n gives "n1" without its
    // number, other is no list and is passed over, title gives "t1" and "t2". Joined with spaces
    // they make "b1 n1 t1 t2", which takes the place of the general message "Bad".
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
        // The code counts only together with a message that is text: the 403 row sends the code
        // "forbidden" beside a message of 5, and its errorCode stays empty.
        EXPECT_EQ(result.errorCode, c.code);
    }
    // A download answered with 204 still leaves its file, with no bytes in it, so a caller can
    // open it like any other.
    EXPECT_TRUE(std::filesystem::exists(emptyDownload));
    EXPECT_EQ(std::filesystem::file_size(emptyDownload), 0u);
}

TEST_F(MasterServerTest, AnAnswerLargerThanFourMebibytesIsRefused) {
    // 4 * 1024 * 1024 bytes.
    size_t const cap = 4194304;
    // A JSON string of exactly cap bytes: two quotes around cap - 2 letters. It has to be valid
    // JSON, as a manifest that can't be parsed would fail whatever its size.
    std::string const exact = "\"" + std::string(cap - 2, 'a') + "\"";
    stand.on("GET", "/exact.json", json(200, exact));
    // The space after the value keeps the text valid JSON, so the one byte above the limit is the
    // only ground for refusing it.
    stand.on("GET", "/over.json", json(200, exact + " "));
    master.fetchUpdateManifest(stand.baseUrl() + "/exact.json");
    master.fetchUpdateManifest(stand.baseUrl() + "/over.json");
    std::vector<MasterResult> results = collect(2);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_TRUE(results[0].ok) << results[0].error;
    EXPECT_EQ(results[0].body.size(), cap);
    EXPECT_FALSE(results[1].ok);
    // This is the code libcurl gives when the receiving side takes fewer bytes than it was handed,
    // which ends the transfer. The refusal therefore reads like a failed connection, without a
    // text of its own.
    EXPECT_EQ(results[1].error, reachFailure(CURLE_WRITE_ERROR));
    // What had arrived up to the limit is dropped and not handed out as a cut-off manifest.
    EXPECT_EQ(results[1].body, "");
}

TEST_F(MasterServerTest, WithoutABaseAddressOnlyAbsoluteAddressesAreAsked) {
    // Slashes at the end are taken off, both of them here, since the paths begin with one and are
    // simply put behind the base.
    master.setBaseUrl(stand.baseUrl() + "//");
    EXPECT_EQ(master.getBaseUrl(), stand.baseUrl());
    EXPECT_EQ(master.urlFor("/api/v1/servers/heartbeat"), stand.baseUrl() + "/api/v1/servers/heartbeat");

    master.setBaseUrl("");
    EXPECT_FALSE(master.hasBaseUrl());
    stand.on("GET", "/manifest.json", json(200, "{}"));
    // The first two requests have only a path and depend on the base address; the manifest's
    // address is complete and works without one.
    master.heartbeat("hk", {});
    master.logIn("a", "b");
    master.fetchUpdateManifest(stand.baseUrl() + "/manifest.json");
    std::vector<MasterResult> results = collect(3);
    ASSERT_EQ(results.size(), 3u);
    // Requests that can't be sent still give a result each, in their turn, so a caller waiting for
    // one isn't left waiting.
    for (int i : {0, 1}) {
        EXPECT_FALSE(results[i].ok);
        EXPECT_EQ(results[i].error, "No master server is set, see the Networking settings.");
    }
    EXPECT_TRUE(results[2].ok) << results[2].error;
    // The one request recorded is the manifest's, so the other two failed before anything was
    // sent.
    ASSERT_EQ(stand.requests().size(), 1u);
    EXPECT_EQ(stand.requests()[0].target, "/manifest.json");
}

TEST_F(MasterServerTest, DownloadsReplaceTheirFileOnlyOnSuccess) {
    // Twelve bytes with a zero in front and two that are not valid UTF-8, which a download treated
    // as text would cut short or change. The length is given because of the leading zero.
    std::string const bytes("\x00\x01\xfe\xff payload", 12);
    stand.on("GET", "/files/a.bin", json(200, bytes));
    std::filesystem::path const older = dir / "older.bin";
    qvl::test::writeFile(older, "old");
    // None of the folders below dir exist yet; the client has to make them before it can write the
    // file.
    std::filesystem::path const deep = dir / "Update" / "files" / "deep" / "a.bin";

    master.downloadUpdateFile(stand.baseUrl() + "/files/missing.bin", older.string(), 1);
    master.downloadUpdateFile(stand.baseUrl() + "/files/a.bin", deep.string(), 2);
    std::vector<MasterResult> results = collect(2);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_FALSE(results[0].ok);
    // Downloads have a wording of their own here; other kinds say "The master server answered
    // with".
    EXPECT_EQ(results[0].error, "The download answered with 404.");
    EXPECT_EQ(qvl::test::readFile(older), "old");
    EXPECT_TRUE(results[1].ok) << results[1].error;
    EXPECT_EQ(results[1].tag, 2u);
    EXPECT_EQ(qvl::test::readFile(deep), bytes);
}

// Addresses come from the settings and from answers: only "http" and "https" are spoken, also
// after a redirect, so that no answer can make the game read a local file or another service.
TEST_F(MasterServerTest, OnlyHttpAndHttpsAreSpokenAlsoAfterARedirect) {
    // A file laid where a heartbeat would look if its path were put behind a file address. A
    // client that did read files would find a valid identity in it, and the checks below would
    // notice.
    std::filesystem::create_directories(dir / "api" / "v1" / "servers");
    qvl::test::writeFile(dir / "api" / "v1" / "servers" / "heartbeat", R"({"identity":"read-from-a-file"})");
    // With no listener on the port, a client that did try ftp would report a failed connection.
    // The error expected below is a different one, so it shows that the scheme itself was turned
    // down.
    int const nobodyListens = qvl::test::freeLoopbackPort();
    std::string const base = stand.baseUrl();
    stand.on("POST", "/to-ftp", redirect("ftp://127.0.0.1:" + std::to_string(nobodyListens) + "/x"));
    stand.on("POST", "/to-file", redirect("file://" + (dir / "api/v1/servers/heartbeat").string()));
    // A POST that is redirected goes on as a GET.
    stand.on("POST", "/hop1", redirect(base + "/hop2"));
    stand.on("GET", "/hop2", redirect(base + "/hop3"));
    stand.on("GET", "/hop3", redirect(base + "/hop4"));
    // Reached from /hop1 by three redirects: hop1 to hop2, hop2 to hop3, hop3 to hop4.
    stand.on("GET", "/hop4", json(200, R"({"identity":"after-three-hops"})"));

    // Sends a heartbeat to a complete address, which the method heartbeat can't do, as it always
    // asks the same path below the base address.
    auto heartbeatAt = [&](std::string const& url) {
        MasterServer::Request request;
        request.kind = MasterResult::Heartbeat;
        request.method = "POST";
        request.url = url;
        request.body = "{}";
        master.send(request);
        return one();
    };
    // The first case has no redirect: the base address from the settings is itself a file address.
    master.setBaseUrl("file://" + dir.str());
    master.heartbeat("hk", {});
    MasterResult local = one();
    EXPECT_EQ(local.error, reachFailure(CURLE_UNSUPPORTED_PROTOCOL));
    EXPECT_EQ(local.identity, "");

    MasterResult ftp = heartbeatAt(base + "/to-ftp");
    EXPECT_EQ(ftp.error, reachFailure(CURLE_UNSUPPORTED_PROTOCOL));
    MasterResult file = heartbeatAt(base + "/to-file");
    EXPECT_EQ(file.error, reachFailure(CURLE_UNSUPPORTED_PROTOCOL));
    // The error alone would not show that nothing was read; the empty identity does.
    EXPECT_EQ(file.identity, "");

    MasterResult three = heartbeatAt(base + "/hop1");
    EXPECT_TRUE(three.ok) << three.error;
    EXPECT_EQ(three.identity, "after-three-hops");
    // Takes the place of the earlier answer for /hop4 and so makes the chain one longer. Four
    // redirects are one more than the client follows, although the last address would have
    // answered well.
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
    // Leads to an address that may be asked directly, so a refusal can only come from the rule for
    // redirects.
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
            // The address is quoted as the caller gave it, also when it isn't an address at all.
            EXPECT_EQ(result.error, "Updates are only fetched over https, not from " + c.url);
        }
    }
    // The same rule holds for the update's files, and a refused download must not leave a file
    // behind.
    std::filesystem::path const target = dir / "Update" / "files" / "game.bin";
    master.downloadUpdateFile("http://updates.example.com/game.bin", target.string(), 5);
    MasterResult download = one();
    EXPECT_EQ(download.error, "Updates are only fetched over https, not from http://updates.example.com/game.bin");
    EXPECT_FALSE(std::filesystem::exists(target));

    size_t const asked = stand.requests().size();
    master.fetchUpdateManifest(base + "/moved.json");
    MasterResult moved = one();
    EXPECT_EQ(moved.error, reachFailure(CURLE_UNSUPPORTED_PROTOCOL));
    // One request more, the one for /moved.json: the manifest it points to was never asked for.
    ASSERT_EQ(stand.requests().size(), asked + 1);
    EXPECT_EQ(stand.requests().back().target, "/moved.json");
}

// The client must turn down a server whose certificate it can't trace to a trusted one, even if
// that server would give a perfectly good answer.
TEST_F(MasterServerTest, CertificatesAreVerified) {
    StandIn secure(StandIn::Transport::tls);
    ASSERT_TRUE(secure.listening());
    // The identity would show up in the result if the client talked to this server without
    // checking its certificate.
    secure.on("POST", "/api/v1/servers/heartbeat", json(200, R"({"identity":"unverified"})"));
    master.setBaseUrl(secure.baseUrl());
    master.heartbeat("hk", {});
    MasterResult result = one();
    EXPECT_FALSE(result.ok);
    // Which text depends on whether the machine has any trusted certificates at all.
    EXPECT_EQ(result.error.rfind("Couldn't reach the master server: ", 0), 0u) << result.error;
    EXPECT_EQ(result.identity, "");
    // The connection ends during the TLS handshake, before any HTTP request goes out, so the key
    // in the Authorization header never reaches the server either.
    EXPECT_TRUE(secure.requests().empty());
}

// A shutdown never waits out a stalled master server: destroying the client calls off the
// request in flight. The proof is that this test ends at all: a download that keeps trickling
// has no time limit of its own.
TEST_F(MasterServerTest, DestroyingTheClientCallsOffTheRequestInFlight) {
    // Turns a hang into a failure after two minutes; without it, a client that waits for its
    // request would block the whole test run.
    qvl::test::Watchdog guard(120s, "Destroying a master-server client with a request in flight");
    stand.on("GET", "/trickle.bin", mode(StandIn::Answer::Mode::trickle));
    stand.on("POST", "/api/v1/servers/heartbeat", mode(StandIn::Answer::Mode::silent));
    std::filesystem::path const target = dir / "Update" / "files" / "trickle.bin";

    // A client of the test's own, because the fixture's can't be destroyed in the middle of a
    // test.
    auto client = std::make_unique<MasterServer>();
    client->setBaseUrl(stand.baseUrl());
    client->downloadUpdateFile(stand.baseUrl() + "/trickle.bin", target.string(), 0);
    client->heartbeat("hk", {}); // still queued: dropped without a result
    // Makes sure that the download is really in flight. Without this wait the client could be
    // destroyed while the request is still in its queue, and the test would prove nothing.
    ASSERT_TRUE(stand.waitForRequests(1));
    client.reset();
    // The bytes that had trickled in must not be left under the final name, where they could pass
    // for a finished file.
    EXPECT_FALSE(std::filesystem::exists(target));

    // The second round has a server that sends nothing at all, so the client is stuck waiting for
    // the answer instead of reading a body.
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
    // The login is the result waited for below, and it never comes.
    stand.on("POST", "/api/v1/auth/login", mode(StandIn::Answer::Mode::silent));
    master.fetchLatestVersion();
    master.logIn("ann", "secret");
    // One worker serves the queue in order: the version result is in before the login is asked.
    ASSERT_TRUE(stand.waitForRequests(2));

    // Stands still unless the function given to waitForMasterResult moves it, so it adds up
    // exactly the pauses asked for.
    std::chrono::milliseconds clock{0};
    int sleeps = 0;
    MasterResult result;
    EXPECT_FALSE(
        qvl::online::waitForMasterResult(master, MasterResult::LogIn, result, [&](std::chrono::milliseconds pause) {
            clock += pause;
            sleeps++;
        }));
    // 300 pauses of 100 ms. The two checks together pin down both the limit and the length of a
    // step.
    EXPECT_EQ(clock, 30000ms);
    EXPECT_EQ(sleeps, 300);
    EXPECT_EQ(result.token, "");
    EXPECT_TRUE(master.takeResults().empty()) << "a result of another kind taken while waiting is dropped";
}

// Leaves out the pause function, so the wait uses its default. The heartbeat is queued first, so
// its result comes before the login's and has to be passed over to find the right one.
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

// Like the earlier test of answers, for the kinds that bring accounts, listings, add-ons and forum
// pages. Lists are read leniently: a missing or odd field falls back to an empty value, and a
// result fails only where its main content is missing.
TEST_F(MasterServerTest, AccountServerAddOnAndForumAnswersAreReadByTheirKind) {
    std::string const unauthenticated = R"({"error":{"message":"Token expired","code":"unauthenticated"}})";
    auto check = [&] { master.checkToken("tok"); };
    auto playingKey = [&] { master.requestPlayingKey("tok"); };
    auto servers = [&] { master.fetchServers(66); };
    auto detail = [&] { master.fetchServerDetail(12); };
    auto addOns = [&] { master.fetchAddOns(1); };
    auto sections = [&] { master.fetchForumSections(1); };
    auto threads = [&] { master.fetchForumThreads(4, 1, 25, 7); };
    auto thread = [&] { master.fetchForumThread(8, 1, 25, 7); };
    auto post = [&] { master.postForumReply("tok", 8, "x", 3); };
    // What a post without spans of its own must look like: its body as a single span with no
    // formatting. A failed ASSERT leaves only this lambda, which still keeps it from indexing an
    // empty list.
    auto plainSpan = [](MasterForumPost const& p, std::string const& text) {
        ASSERT_EQ(p.spans.size(), 1u);
        EXPECT_EQ(p.spans[0].text, text);
        EXPECT_FALSE(p.spans[0].bold);
        EXPECT_FALSE(p.spans[0].code);
        EXPECT_EQ(p.spans[0].url, "");
    };

    // Holds a whole answer instead of just a body, because the row with the expired login needs
    // status 401.
    struct Case {
        char const* what;
        std::function<void()> send;
        StandIn::Answer answer;
        std::function<void(MasterResult const&)> check;
    } const cases[] = {
        {"saved login", check, json(200, R"({"user":{"username":"Ann","id":4}})"),
         [](MasterResult const& r) {
             EXPECT_TRUE(r.ok);
             // The answer has no token in it; this is the one checkToken was called with, handed
             // back so that the result is complete like a login's.
             EXPECT_EQ(r.token, "tok");
             EXPECT_EQ(r.username, "Ann");
             EXPECT_EQ(r.userId, 4);
         }},
        {"saved login without a name", check, json(200, R"({"user":{"id":4}})"),
         [](MasterResult const& r) {
             EXPECT_FALSE(r.ok);
             EXPECT_EQ(r.error, "The master server didn't say who we are.");
         }},
        {"saved login run out", check, json(401, unauthenticated),
         [](MasterResult const& r) {
             EXPECT_FALSE(r.ok);
             EXPECT_EQ(r.error, "Token expired");
             // The code lets a caller tell a login that has run out from other failures without
             // comparing message texts.
             EXPECT_EQ(r.errorCode, "unauthenticated");
         }},
        {"playing key", playingKey,
         json(200, R"({"key":"pk","key_id":5,"expires_at":"2030-01-01T00:00:00Z","username":"Ann","user_id":4})"),
         [](MasterResult const& r) {
             EXPECT_TRUE(r.ok);
             EXPECT_EQ(r.playingKey, "pk");
             EXPECT_EQ(r.keyId, 5);
             EXPECT_EQ(r.expiresAt, "2030-01-01T00:00:00Z");
             EXPECT_EQ(r.username, "Ann");
             EXPECT_EQ(r.userId, 4);
         }},
        {"no playing key", playingKey, json(200, R"({"key":""})"),
         [](MasterResult const& r) { EXPECT_EQ(r.error, "The master server didn't send a playing key."); }},
        {"server list in order", servers,
         json(200, R"({"data":[{"id":2,"name":"B","port":9000},{"id":1,"name":"A","address":"h","players":3,)"
                   R"("max_players":8,"passworded":true,"dedicated":true,"uptime_seconds":70}]})"),
         [](MasterResult const& r) {
             EXPECT_TRUE(r.ok);
             ASSERT_EQ(r.listings.size(), 2u);
             // The server's order is kept: id 2 stays ahead of id 1.
             EXPECT_EQ(r.listings[0].id, 2);
             EXPECT_EQ(r.listings[0].port, 9000);
             EXPECT_EQ(r.listings[1].name, "A");
             EXPECT_EQ(r.listings[1].address, "h");
             EXPECT_EQ(r.listings[1].players, 3);
             EXPECT_EQ(r.listings[1].maxPlayers, 8);
             EXPECT_TRUE(r.listings[1].passworded);
             EXPECT_TRUE(r.listings[1].dedicated);
             EXPECT_EQ(r.listings[1].uptimeSeconds, 70);
         }},
        {"server list without data", servers, json(200, R"({"servers":[{"id":1}]})"),
         [](MasterResult const& r) {
             EXPECT_TRUE(r.ok);
             // A list under another name is not looked for; the answer counts as a good one with
             // no servers.
             EXPECT_TRUE(r.listings.empty());
         }},
        {"detail under data", detail,
         json(200, R"({"data":{"id":12,"uptime_seconds":-5,"player_names":[1,"Ann"],"thumbnail_url":"http://t"}})"),
         [](MasterResult const& r) {
             ASSERT_EQ(r.listings.size(), 1u);
             EXPECT_EQ(r.tag, 12u);
             EXPECT_EQ(r.listings[0].id, 12);
             EXPECT_EQ(r.listings[0].port, 0) << "a listing without a port";
             // The answer says -5; a negative uptime is raised to 0.
             EXPECT_EQ(r.listings[0].uptimeSeconds, 0);
             // The number 1 is no name but keeps its place as an empty text, so the list stays as
             // long as the one sent.
             EXPECT_EQ(r.listings[0].playerNames, (std::vector<std::string>{"", "Ann"}));
             EXPECT_EQ(r.listings[0].thumbnailUrl, "http://t");
         }},
        {"detail at the root", detail, json(200, R"({"id":12,"name":"Root","port":8765})"),
         [](MasterResult const& r) {
             ASSERT_EQ(r.listings.size(), 1u);
             // Without a "data" object around it, the listing is read from the answer's top level.
             EXPECT_EQ(r.listings[0].name, "Root");
             EXPECT_EQ(r.listings[0].port, 8765);
         }},
        {"catalogue page", addOns,
         json(200, R"({"data":[{"id":0,"name":"Zero"},{"id":3,"name":""},{"id":1,"name":"A","size":-1},)"
                   R"({"id":2,"name":"B","size":3.9,"sha256":"ab","download_url":"http://d","title":"T",)"
                   R"("category":"C","author":"W","description":"D","downloads":7,"added_at":"now"},)"
                   R"({"id":4,"name":"Huge","size":1e20},{"id":5,"name":"Big","size":18446744073709549568}],)"
                   R"("meta":{"page":1,"last_page":2}})"),
         [](MasterResult const& r) {
             EXPECT_TRUE(r.ok);
             // Six entries were sent. The one with id 0 and the one with an empty name are left
             // out, which makes A, B, Huge and Big the entries 0 to 3 below.
             ASSERT_EQ(r.addOns.size(), 4u);
             EXPECT_EQ(r.addOns[0].name, "A");
             // Sent as -1, which an unsigned size can't hold; it becomes 0 and doesn't wrap round
             // to a huge number.
             EXPECT_EQ(r.addOns[0].size, 0u);
             EXPECT_EQ(r.addOns[1].size, 3u);
             EXPECT_EQ(r.addOns[1].sha256, "ab");
             EXPECT_EQ(r.addOns[1].downloadUrl, "http://d");
             EXPECT_EQ(r.addOns[1].downloads, 7);
             EXPECT_EQ(r.addOns[1].addedAt, "now");
             EXPECT_EQ(r.addOns[2].size, 0u) << "1e20 does not fit";
             // This is 2^64 - 2048. Doubles of this magnitude lie 2048 apart, so the next one up
             // is 2^64 itself and no longer fits.
             EXPECT_EQ(r.addOns[3].size, 18446744073709549568u) << "the largest double below 2^64 does";
             EXPECT_EQ(r.page, 1);
             EXPECT_EQ(r.lastPage, 2);
         }},
        {"catalogue without meta", addOns, json(200, R"({"data":[]})"),
         [](MasterResult const& r) {
             // Page numbers of 0 show that the answer gave none, as against a catalogue that says
             // it has one page.
             EXPECT_EQ(r.page, 0);
             EXPECT_EQ(r.lastPage, 0);
         }},
        {"forum sections", sections,
         json(200, R"({"data":[{"id":4,"name":"General","description":"Talk","thread_count":2,"post_count":9,)"
                   R"("last_post_at":"t"}]})"),
         [](MasterResult const& r) {
             ASSERT_EQ(r.sections.size(), 1u);
             EXPECT_EQ(r.sections[0].id, 4);
             EXPECT_EQ(r.sections[0].description, "Talk");
             EXPECT_EQ(r.sections[0].threadCount, 2);
             EXPECT_EQ(r.sections[0].postCount, 9);
         }},
        {"forum threads", threads,
         json(200, R"({"section":{"id":4,"name":"General"},"data":[{"id":8,"section_id":4,"title":"Hi",)"
                   R"("author":{"username":"Ann","is_admin":true},"reply_count":2,"pinned":true,"locked":false}],)"
                   R"("meta":{"page":1,"last_page":3}})"),
         [](MasterResult const& r) {
             EXPECT_EQ(r.tag, 7u);
             // The section the threads belong to comes in the same answer and is given as a list
             // of one.
             ASSERT_EQ(r.sections.size(), 1u);
             EXPECT_EQ(r.sections[0].name, "General");
             ASSERT_EQ(r.threads.size(), 1u);
             // Name and admin flag come from the nested author object and are laid flat into the
             // thread.
             EXPECT_EQ(r.threads[0].author, "Ann");
             EXPECT_TRUE(r.threads[0].authorIsAdmin);
             EXPECT_TRUE(r.threads[0].pinned);
             EXPECT_EQ(r.threads[0].replyCount, 2);
             EXPECT_EQ(r.lastPage, 3);
         }},
        {"forum thread with spans", thread,
         json(200, R"({"thread":{"id":8},"data":[{"id":1,"body":"see here","spans":[{"text":"see "},)"
                   R"({"text":"here","bold":true,"url":"http://x"},5]},{"id":2,"body":"plain"},{"id":3,"body":""}]})"),
         [&](MasterResult const& r) {
             ASSERT_EQ(r.posts.size(), 3u);
             // The third element is the number 5. It isn't skipped, so the spans keep the
             // positions they had in the answer.
             ASSERT_EQ(r.posts[0].spans.size(), 3u);
             EXPECT_TRUE(r.posts[0].spans[1].bold);
             EXPECT_EQ(r.posts[0].spans[1].url, "http://x");
             EXPECT_EQ(r.posts[0].spans[2].text, "") << "an element that is no object is an empty span";
             plainSpan(r.posts[1], "plain");
             // An empty body gives no span at all, not one with an empty text.
             EXPECT_TRUE(r.posts[2].spans.empty());
         }},
        {"post", post, json(200, R"({"thread":{"id":8,"reply_count":3},"post":{"id":9,"body":"x"}})"),
         [&](MasterResult const& r) {
             EXPECT_TRUE(r.ok);
             ASSERT_EQ(r.posts.size(), 1u);
             plainSpan(r.posts[0], "x");
         }},
        {"post whose thread has no id", post, json(200, R"({"thread":{"title":"?"},"post":{"id":9,"body":"x"}})"),
         [](MasterResult const& r) {
             // Without the thread's id there is nowhere to take the player after posting, so this
             // is a failure, yet the post itself is still read from the answer.
             EXPECT_FALSE(r.ok);
             EXPECT_EQ(r.error, "The master server didn't say where the post went.");
             ASSERT_EQ(r.posts.size(), 1u);
             EXPECT_EQ(r.posts[0].id, 9);
         }},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        stand.otherwise([&](StandIn::Request const&) { return c.answer; });
        c.send();
        c.check(one());
    }
}

TEST_F(MasterServerTest, ThumbnailsAndAddOnArchivesArriveByteForByte) {
    QVL_REQUIRE_TESTDATA();
    std::string const jpeg = qvl::test::readFile(qvl::test::testdataDir() / "media" / "photo_baseline_96x64.jpg");
    std::string const archive = qvl::test::readFile(qvl::test::testdataDir() / "zip" / "real" / "Sound_Blockland.zip");
    StandIn::Answer picture = json(200, jpeg);
    // The helper's answers are meant for JSON, so the type is set to what a real picture would
    // come with.
    picture.contentType = "image/jpeg";
    stand.on("GET", "/pictures/12.jpg", picture);
    StandIn::Answer zip = json(200, archive);
    zip.contentType = "application/zip";
    stand.on("GET", "/files/Sound_Blockland.zip", zip);

    // A thumbnail is returned in the result's body and never written to a file, unlike the add-on
    // further down.
    master.fetchThumbnail(stand.baseUrl() + "/pictures/12.jpg", 12);
    MasterResult thumbnail = one();
    EXPECT_TRUE(thumbnail.ok) << thumbnail.error;
    EXPECT_EQ(thumbnail.tag, 12u);
    EXPECT_EQ(thumbnail.body, jpeg);

    // The add-on's target is a relative path, so the working folder is moved into the scratch
    // folder for the rest of the test.
    qvl::test::ScopedCurrentPath inside(dir.path());
    std::filesystem::create_directories("Add-ons");
    master.downloadAddOn(stand.baseUrl() + "/files/Sound_Blockland.zip", "Add-ons/x.zip.download", 4);
    MasterResult download = one();
    EXPECT_TRUE(download.ok) << download.error;
    EXPECT_EQ(download.tag, 4u);
    EXPECT_EQ(qvl::test::readFile("Add-ons/x.zip.download"), archive);
    // The comparison above would hold for any archive, as both sides stem from the same file. The
    // fixed hash ties the test to this very archive and checks hashFile on a file of real size.
    EXPECT_EQ(qvl::hashFile("Add-ons/x.zip.download"),
              "2797fad5d06695cc901d897380959160f1457ddcf575555568c7687aecd90bbe");

    // Clears the folder, so that whatever is found in it at the end was left by the failing
    // download.
    std::filesystem::remove("Add-ons/x.zip.download");
    {
        // Half the archive's size lets the writing begin and then fail midway, much like a disk
        // that fills up. The limit holds only within this block.
        qvl::test::FileSizeLimit limit(archive.size() / 2);
        master.downloadAddOn(stand.baseUrl() + "/files/Sound_Blockland.zip", "Add-ons/x.zip.download", 4);
        download = one();
    }
    EXPECT_FALSE(download.ok);
    // The error names the path as the caller gave it, relative, and not libcurl's reason for the
    // broken transfer.
    EXPECT_EQ(download.error, "Couldn't write Add-ons/x.zip.download");
    // The half-written file must be gone too, whatever name it was written under.
    EXPECT_EQ(qvl::test::folderEntries("Add-ons"), std::vector<std::string>{});
}

} // namespace
