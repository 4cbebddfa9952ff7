#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qvl::online {

// The one whole-number game version: sent in the user agent, the login's device name and every
// heartbeat, and compared with the newest version the master server names.
constexpr int gameVersion = 66;

// One server of the master server's list (kinds 4 and 5). A listing read from an answer has
// port 0 when the answer gave none; 8765 stays only in one that was never read.
struct MasterListing {
    int32_t id = 0;
    std::string name;
    std::string address;
    int32_t port = 8765;
    int32_t players = 0;
    int32_t maxPlayers = 0;
    bool passworded = false;
    bool dedicated = false;
    int32_t uptimeSeconds = 0; // never below 0
    std::string thumbnailUrl;
    std::vector<std::string> playerNames; // a name that was not text reads as ""
};

// One add-on of the master server's catalogue (kind 14).
struct MasterAddOn {
    int32_t id = 0;
    std::string name;
    std::string title;
    std::string category;
    std::string author;
    std::string description;
    uint64_t size = 0;  // 0 unless the listing gave a number above 0 that fits
    std::string sha256; // as listed; empty when the listing gave none
    int32_t downloads = 0;
    std::string addedAt;
    std::string downloadUrl;
};

// One styled run of a forum post's text, in reading order.
struct MasterForumSpan {
    std::string text;
    bool bold = false;
    bool code = false;
    std::string url; // not empty when the run is a link
};

struct MasterForumSection {
    int32_t id = 0;
    std::string name;
    std::string description;
    int32_t threadCount = 0;
    int32_t postCount = 0;
    std::string lastPostAt; // as sent
};

struct MasterForumThread {
    int32_t id = 0;
    int32_t sectionId = 0;
    std::string title;
    std::string author;
    bool authorIsAdmin = false;
    int32_t replyCount = 0;
    bool pinned = false;
    bool locked = false;
    std::string createdAt;
    std::string lastPostAt;
};

struct MasterForumPost {
    int32_t id = 0;
    int32_t threadId = 0;
    std::string author;
    bool authorIsAdmin = false;
    std::string body;                   // the plain text
    std::vector<MasterForumSpan> spans; // one plain span of the body when the answer gave none
    std::string createdAt;
};

// One finished master-server request. Strings start empty, numbers 0 and flags false; each
// kind fills only its own fields.
struct MasterResult {
    enum Kind : int32_t {
        LogIn = 0,
        CheckToken = 1,
        RequestPlayingKey = 2,
        LogOut = 3,
        FetchServers = 4,
        FetchServerDetail = 5,
        FetchThumbnail = 6,
        CreateHostingKey = 7,
        Heartbeat = 8,
        UploadThumbnail = 9,
        VerifyPlayer = 10,
        FetchLatestVersion = 11,
        FetchUpdateManifest = 12,
        DownloadUpdateFile = 13,
        FetchAddOns = 14,
        DownloadAddOn = 15,
        FetchForumSections = 16,
        FetchForumThreads = 17,
        FetchForumThread = 18,
        PostForum = 19,
    };

    Kind kind = LogIn;
    bool ok = false;
    std::string error;                        // for the user; empty on success
    std::string errorCode;                    // the "code" of the master server's error object, when it sent one
    uint32_t tag = 0;                         // the request's own number, copied back
    std::string token;                        // account token (kind 0)
    std::string username;                     // account or player name (kinds 0, 10)
    int32_t userId = 0;                       // account id (kinds 0, 10)
    std::string hostingKey;                   // kind 7
    std::string identity;                     // the name the master server lists this server under (kind 8)
    bool thumbnailWanted = false;             // kind 8: send a new picture of the build
    std::string body;                         // the raw answer (kinds 6, 12)
    int32_t gameVersion = 0;                  // newest game version (kind 11)
    std::string versionName;                  // kind 11
    std::string filesUrl;                     // kind 11
    std::string manifestUrl;                  // kind 11
    std::string notesUrl;                     // kind 11
    std::string playingKey;                   // kind 2
    int32_t keyId = 0;                        // kind 2
    std::string expiresAt;                    // kind 2, as the master server wrote it
    std::vector<MasterListing> listings;      // kinds 4 and 5
    std::vector<MasterAddOn> addOns;          // kind 14
    int32_t page = 0;                         // kinds 14, 17, 18
    int32_t lastPage = 0;                     // kinds 14, 17, 18
    std::vector<MasterForumSection> sections; // kinds 16, 17
    std::vector<MasterForumThread> threads;   // kinds 17 to 19
    std::vector<MasterForumPost> posts;       // kinds 18, 19
};

// What a listed server reports about itself in each heartbeat.
struct MasterHeartbeat {
    int32_t port = 8765;
    std::string name;
    int32_t players = 0;
    int32_t maxPlayers = 0;
    bool passworded = false;
    bool dedicated = false;
    bool allowGuests = true;
    uint32_t uptimeSeconds = 0;
    std::vector<std::string> playerNames;
    std::string thumbnailSha256; // hex; empty when there is no picture yet (sent as null)
};

// The program's HTTP client for the master server and the addresses its answers hand out.
// Requests queue from the owner's thread and run one at a time, in order, on the object's own
// worker thread; the owner collects the results with takeResults. Nothing calls back.
// libcurl's process-wide set-up belongs to the program's start-up (globalStartup), not to
// each object.
class MasterServer {
public:
    struct Request {
        MasterResult::Kind kind = MasterResult::LogIn;
        std::string method = "GET"; // "GET", "POST", "PUT" or "DELETE"
        std::string url;            // whole URL: urlFor(path), or an address from an answer
        std::string body;           // sent with "POST" and "PUT"
        std::string contentType;    // Content-Type header when not empty
        std::string bearerToken;    // "Authorization: Bearer " header when not empty
        uint32_t tag = 0;
        std::string outputPath; // not empty: a download into this file
    };

    MasterServer();
    // Calls off the request in flight, drops the queued ones and waits for the worker to end.
    // The requests and takeResults are virtual so that a test can stand in for the worker.
    virtual ~MasterServer();
    MasterServer(MasterServer const&) = delete;
    MasterServer& operator=(MasterServer const&) = delete;

    // Stores the base address without its trailing slashes. Empty means no master server.
    void setBaseUrl(std::string const& url);
    std::string getBaseUrl() const;
    bool hasBaseUrl() const;
    // The base address followed by `path` (which begins with "/api/v1/"); the bare path when
    // there is no base address, which the request then refuses.
    std::string urlFor(std::string const& path) const;

    void send(Request const& request);
    // Every finished result, in the order the requests were sent; empty when none. A failed
    // request is a result with `ok` false and `error` in words for the user.
    virtual std::vector<MasterResult> takeResults();

    // Kind 0: the result carries the account `token`, `username` and `userId`.
    virtual void logIn(std::string const& login, std::string const& password);
    // Kind 7: the result carries `hostingKey`.
    virtual void createHostingKey(std::string const& token, std::string const& label);
    // Kind 8: the result carries `identity` and `thumbnailWanted`.
    void heartbeat(std::string const& hostingKey, MasterHeartbeat const& beat);
    // Kind 9: sends the JPEG bytes as they are.
    void uploadThumbnail(std::string const& hostingKey, std::string const& jpeg);
    // Kind 10, tagged with the joining connection's net id: succeeds only with the account id and
    // name the master server vouches for.
    void verifyPlayer(std::string const& hostingKey, int userId, int keyId, std::string const& serverIdentity,
                      std::string const& challenge, long long issuedAt, std::string const& proof, unsigned tag);
    // Kind 11: the result carries `gameVersion`,
    // `versionName`, `filesUrl`, `manifestUrl`, `notesUrl`.
    void fetchLatestVersion();
    // Kind 12: the result carries the manifest text in `body`. Only over "https", or "http" on
    // this machine's loopback address.
    virtual void fetchUpdateManifest(std::string const& url);
    // Kind 13: writes the answer to `path`; the same address rule as the manifest.
    virtual void downloadUpdateFile(std::string const& url, std::string const& path, unsigned tag);

    // Kind 1: the result carries the token that was sent, `username` and `userId`.
    virtual void checkToken(std::string const& token);
    // Kind 2: the result carries `playingKey`, `keyId`, `expiresAt`, `username`, `userId`.
    virtual void requestPlayingKey(std::string const& token);
    // Kind 3, twice when keyId is above 0: the playing key's withdrawal first, then the login's.
    // Always succeeds once the master server answered.
    virtual void logOut(std::string const& token, int keyId);
    // Kind 4: `listings` in the master server's order; only this version's servers when
    // `gameVersion` is above 0.
    virtual void fetchServers(int gameVersion);
    // Kind 5, tagged with the id: one listing with its players and thumbnail address.
    virtual void fetchServerDetail(int id);
    // Kind 6, tagged with `tag`: the picture's bytes unchanged in `body`.
    virtual void fetchThumbnail(std::string const& url, unsigned tag);
    // Kind 14: one catalogue page of 500 in `addOns` with `page` and `lastPage`; page 1 when
    // `page` is 0 or less.
    virtual void fetchAddOns(int page);
    // Kind 15, tagged with `tag`: writes the archive to `path`, which the caller keeps inside
    // "Add-ons/".
    virtual void downloadAddOn(std::string const& url, std::string const& path, unsigned tag);
    // The forum (kinds 16 to 19), each tagged with the window's own request number.
    virtual void fetchForumSections(unsigned tag);
    virtual void fetchForumThreads(int sectionId, int page, int perPage, unsigned tag);
    virtual void fetchForumThread(int threadId, int page, int perPage, unsigned tag);
    // Kind 19 for both: fails with "The master server didn't say where the post went." when the
    // answer's thread has no id, still carrying the post.
    virtual void postForumThread(std::string const& token, int sectionId, std::string const& title,
                                 std::string const& text, unsigned tag);
    virtual void postForumReply(std::string const& token, int threadId, std::string const& text, unsigned tag);

private:
    void run();
    MasterResult perform(Request const& request);
    // Runs the transfer of a libcurl multi handle to its end, or until the destructor calls it
    // off (then `calledOff` is set). Returns libcurl's outcome of the transfer.
    int transfer(void* multiHandle, bool& calledOff);

    std::thread worker;
    mutable std::mutex mutex;
    std::condition_variable wake;
    std::deque<Request> queue;
    std::vector<MasterResult> results;
    bool stopping = false;
    std::string baseUrl;
    void* transferInFlight = nullptr; // the worker's libcurl multi handle while it transfers
};

// Waits for a result of `kind`: up to 300 rounds of taking the finished results and sleeping
// 100 ms. The last result of that kind taken wins; results of other kinds taken meanwhile are
// dropped. False when none came. Only for start-up, before anyone depends on the caller's loop;
// `sleep` stands in for the real sleep in tests.
using Sleeper = std::function<void(std::chrono::milliseconds)>;
bool waitForMasterResult(MasterServer& master, MasterResult::Kind kind, MasterResult& result,
                         Sleeper const& sleep = {});

// Reads the JSON answer of a request of `request`'s kind into `result` (`kind` and `tag` already
// set), as the worker does for a status of 200 to 299; `raw` is the answer's text. Bounded by
// the answer's size and never fails on content: missing members read as 0, false or "".
// Public for the fuzz target.
void readMasterAnswer(MasterServer::Request const& request, std::string const& raw, MasterResult& result);

} // namespace qvl::online
