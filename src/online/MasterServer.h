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

// One server of the master server's list (kinds 4 and 5).
struct MasterListing {
    int32_t id = 0;
    std::string name;
    std::string address;
    int32_t port = 0;
    int32_t players = 0;
    int32_t maxPlayers = 0;
    bool passworded = false;
    bool dedicated = false;
    int64_t uptimeSeconds = 0;
    std::vector<std::string> playerNames; // kind 5
    std::string thumbnailUrl;             // kind 5
};

// One add-on of the master server's catalogue (kind 14).
struct MasterAddOn {
    int32_t id = 0;
    std::string name;
    std::string title;
    std::string category;
    std::string author;
    std::string description;
    int64_t size = 0;
    std::string sha256; // as listed; empty when the listing gave none
    int32_t downloads = 0;
    std::string addedAt;
    std::string downloadUrl;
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
    std::string error;       // for the user; empty on success
    std::string errorCode;   // the "code" of the master server's error object, when it sent one
    uint32_t tag = 0;        // the request's own number, copied back
    std::string token;       // account token (kind 0)
    std::string username;    // account or player name (kinds 0, 10)
    int32_t userId = 0;      // account id (kinds 0, 10)
    std::string hostingKey;  // kind 7
    std::string identity;    // the name the master server lists this server under (kind 8)
    bool thumbnailWanted = false; // kind 8: send a new picture of the build
    std::string body;        // the raw answer (kinds 6, 12)
    int32_t gameVersion = 0; // newest game version (kind 11)
    std::string versionName; // kind 11
    std::string filesUrl;    // kind 11
    std::string manifestUrl; // kind 11
    std::string notesUrl;    // kind 11
    std::string forumTag;    // kinds 16 to 19: the tag text the forum window gave
    std::string playingKey;  // kind 2
    int32_t keyId = 0;       // kind 2
    std::string expiresAt;   // kind 2, as the master server wrote it
    std::vector<MasterListing> listings; // kinds 4 and 5
    std::vector<MasterAddOn> addOns;     // kind 14
    int32_t page = 0;                    // kind 14
    int32_t lastPage = 0;                // kind 14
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
        std::string method = "GET";  // "GET", "POST", "PUT" or "DELETE"
        std::string url;             // whole URL: urlFor(path), or an address from an answer
        std::string body;            // sent with "POST" and "PUT"
        std::string contentType;     // Content-Type header when not empty
        std::string bearerToken;     // "Authorization: Bearer " header when not empty
        uint32_t tag = 0;
        std::string outputPath;      // not empty: a download into this file
        // Not empty: a request this build cannot make yet, answered at its turn with a failed
        // result whose error names it.
        std::string notBuilt;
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
    // Kind 11: the result carries `gameVersion`, `versionName`, `filesUrl`, `manifestUrl`, `notesUrl`.
    void fetchLatestVersion();
    // Kind 12: the result carries the manifest text in `body`. Only over "https", or "http" on
    // this machine's loopback address.
    virtual void fetchUpdateManifest(std::string const& url);
    // Kind 13: writes the answer to `path`; the same address rule as the manifest.
    virtual void downloadUpdateFile(std::string const& url, std::string const& path, unsigned tag);

    // The client's requests that this build answers at their turn with a failed result naming
    // the request ("checkToken isn't available in this version"), of the kind given here.
    virtual void checkToken(std::string const& token);                          // kind 1
    virtual void requestPlayingKey(std::string const& token);                   // kind 2
    virtual void logOut(std::string const& token, int keyId);                   // kind 3; twice when keyId is not 0
    virtual void fetchServers(int protocolVersion);                             // kind 4
    virtual void fetchServerDetail(int serverId);                               // kind 5
    virtual void fetchThumbnail(std::string const& url, unsigned serverId);     // kind 6, tagged with the id
    virtual void fetchAddOns(int page);                                         // kind 14
    virtual void downloadAddOn(std::string const& url, std::string const& path, unsigned addOnId); // kind 15
    // The forum's requests, each tagged with the window's own tag text (kinds 16 to 19).
    virtual void fetchForumSections(std::string const& tag);                                  // kind 16
    virtual void fetchForumThreads(int section, int page, int count, std::string const& tag); // kind 17
    virtual void fetchForumThread(int thread, int page, int count, std::string const& tag);   // kind 18
    virtual void postForumThread(std::string const& token, int section, std::string const& title,
                                 std::string const& body, std::string const& tag);            // kind 19
    virtual void postForumReply(std::string const& token, int thread, std::string const& body,
                                std::string const& tag);                                      // kind 19

private:
    void notBuilt(MasterResult::Kind kind, char const* name, unsigned tag = 0);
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

} // namespace qvl::online
