/*
 * Talks to the master server over HTTP with libcurl on one worker thread. The request methods
 * build a Request and put it on `queue`; run takes them in order, perform carries each out, and
 * readOutcome turns status and bytes into a MasterResult that waits in `results` until takeResults
 * collects it. `mutex` guards the queue, the results, the base address, the stop flag and the
 * pointer to the transfer in flight, and isn't held while the network is waited for. Failures come
 * back as text in the result's `error`.
 */
#include "online/MasterServer.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cmath>
#include <limits>
#include <memory>
#include <string_view>

#include <curl/curl.h>

#include "core/AtomicFile.h"
#include "core/Json.h"

namespace qvl::online {

namespace {

constexpr size_t apiAnswerCap = 4194304;   // 4 MiB for API answers and thumbnails
constexpr size_t downloadCap = 536870912;  // 512 MiB for downloads
constexpr long requestTimeoutSeconds = 15; // whole exchange, except downloads
// Holds for downloads too, which have no limit on the whole exchange.
constexpr long connectTimeoutSeconds = 8;
constexpr long lowSpeedBytes = 1024; // downloads give up below this many bytes a second...
constexpr long lowSpeedSeconds = 30; // ...for this long
constexpr long maxRedirects = 3;
// How long the worker waits on the sockets before it looks at the stop flag again. The
// destructor also wakes it at once; this only bounds a missed wake-up.
constexpr int pollMilliseconds = 1000;

char const* const noMasterServer = "No master server is set, see the Networking settings.";

// The answer collected in memory, up to its cap.
struct Sink {
    // Never longer than `cap`; writeResponse relies on that when it subtracts the two.
    std::string bytes;
    size_t cap = apiAnswerCap;
};

// libcurl calls this for each piece of the body that arrives. An answer over the cap therefore
// ends as a transfer error and is never passed on cut short.
size_t writeResponse(char* data, size_t size, size_t count, void* sinkPointer) {
    Sink& sink = *static_cast<Sink*>(sinkPointer);
    // Divides because the product itself could wrap around and then pass the cap check. A count of
    // 0 skips the division.
    if (count != 0 && size > std::numeric_limits<size_t>::max() / count)
        return 0;
    size_t length = size * count;
    // Compares with the room left: with a cap of 100 and 90 bytes held, 10 more fit and 11 end the
    // transfer.
    if (length > sink.cap - sink.bytes.size())
        return 0; // libcurl stops the transfer with a write error
    sink.bytes.append(data, length);
    return length;
}

// Asked twice for a request: perform checks the first address by it, setOptions picks the
// protocols a redirect may use.
bool isUpdateKind(MasterResult::Kind kind) {
    return kind == MasterResult::FetchUpdateManifest || kind == MasterResult::DownloadUpdateFile;
}

bool isLoopbackHost(std::string const& host) {
    if (host == "localhost" || host == "[::1]")
        return true;
    in_addr address{};
    return inet_pton(AF_INET, host.c_str(), &address) == 1 && (ntohl(address.s_addr) >> 24) == 127;
}

// Update manifests and files decide what the game runs next, so they come only over "https",
// except from a stand-in master server on this machine.
bool updateAddressAllowed(std::string const& url) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), curl_url_cleanup);
    // The flag lets an address with a scheme unknown to libcurl parse; the scheme test below then
    // refuses it. Using libcurl's own parser makes this check see the same host as the transfer.
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return false;
    char* scheme = nullptr;
    char* host = nullptr;
    bool allowed = false;
    if (curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK) {
        std::string_view schemeText(scheme);
        allowed = schemeText == "https" || (schemeText == "http" && isLoopbackHost(host));
    }
    // curl_url_get hands out copies that must go back through curl_free, which accepts the null of
    // a part that wasn't fetched. `schemeText` points into `scheme`, so this comes after the
    // comparison.
    curl_free(scheme);
    curl_free(host);
    return allowed;
}

// Reading conventions for answers: a missing member or a value of another type gives 0, false
// or an empty text, so nested look-ups never fail.
int32_t readInt(JsonValue const& value) {
    if (value.kind != JsonValue::Number)
        return 0;
    double truncated = std::trunc(value.number);
    // Negated so that a NaN fails the test too, as casting it or a number out of range is
    // undefined. 7.9 reads as 7, -7.9 as -7, and 3000000000 as the lowest int32.
    if (!(truncated >= std::numeric_limits<int32_t>::min() && truncated <= std::numeric_limits<int32_t>::max()))
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(truncated);
}

// The number 1 and the text "true" are no flags and read as false.
bool readFlag(JsonValue const& value) { return value.kind == JsonValue::Boolean && value.boolean; }

std::string const& readText(JsonValue const& value) { return value.asString(); }

// The text of the master server's error object: its field messages when it has any, else its
// message. Empty when the answer holds no such object.
std::string readErrorObject(JsonValue const& root, std::string& code) {
    JsonValue const& object = root.get("error");
    // A text `message` is required even when there are field messages. Without it `code` stays as
    // it was and the caller falls back to the HTTP status.
    if (object.kind != JsonValue::Object || object.get("message").kind != JsonValue::String)
        return {};
    code = readText(object.get("code"));
    std::string collected;
    // Field names are left out: messages "Too short." and "Taken." of two fields become "Too
    // short. Taken."
    for (auto const& [name, messages] : object.get("fields").members) {
        if (messages.kind != JsonValue::Array)
            continue;
        for (JsonValue const& message : messages.items) {
            if (message.kind != JsonValue::String)
                continue;
            if (!collected.empty())
                collected += ' ';
            collected += message.text;
        }
    }
    return collected.empty() ? object.get("message").text : collected;
}

// A size the master server lists: a number above 0 truncated toward zero; anything else, and a
// number too large for 64 bits, reads as 0.
uint64_t readSize(JsonValue const& value) {
    // Negated for NaN, as in readInt. Numbers between 0 and 1 would truncate to 0 anyway.
    if (value.kind != JsonValue::Number || !(value.number >= 1))
        return 0;
    double truncated = std::trunc(value.number);
    // The bound is 2^64, which a double holds exactly, unlike the largest uint64_t. A value that
    // reaches it couldn't be cast.
    if (!(truncated < 18446744073709551616.0))
        return 0;
    return static_cast<uint64_t>(truncated);
}

// Serves both the server list and the detail of one server. It drops nothing: an entry without an
// id comes out with id 0.
MasterListing readListing(JsonValue const& value) {
    MasterListing listing;
    listing.id = readInt(value.get("id"));
    listing.name = readText(value.get("name"));
    listing.address = readText(value.get("address"));
    listing.port = readInt(value.get("port"));
    listing.players = readInt(value.get("players"));
    listing.maxPlayers = readInt(value.get("max_players"));
    listing.passworded = readFlag(value.get("passworded"));
    listing.dedicated = readFlag(value.get("dedicated"));
    // A number out of range reads as the lowest int32, so the lower bound turns it into 0 along
    // with negative ones.
    listing.uptimeSeconds = std::max(0, readInt(value.get("uptime_seconds")));
    listing.thumbnailUrl = readText(value.get("thumbnail_url"));
    // An element that isn't text becomes an empty name, which keeps the number of names as sent.
    for (JsonValue const& name : value.get("player_names").items)
        listing.playerNames.push_back(readText(name));
    return listing;
}

// Judges nothing itself; readAnswer drops the entries that lack an id or a name.
MasterAddOn readAddOn(JsonValue const& value) {
    MasterAddOn addOn;
    addOn.id = readInt(value.get("id"));
    addOn.name = readText(value.get("name"));
    addOn.title = readText(value.get("title"));
    addOn.category = readText(value.get("category"));
    addOn.author = readText(value.get("author"));
    addOn.description = readText(value.get("description"));
    // Read with 64 bits, as readInt would turn a size of 3000000000 into a negative number.
    addOn.size = readSize(value.get("size"));
    addOn.sha256 = readText(value.get("sha256"));
    addOn.downloads = readInt(value.get("downloads"));
    addOn.addedAt = readText(value.get("added_at"));
    addOn.downloadUrl = readText(value.get("download_url"));
    return addOn;
}

// Used for the list of sections and for the one section that heads a list of threads.
MasterForumSection readForumSection(JsonValue const& value) {
    MasterForumSection section;
    section.id = readInt(value.get("id"));
    section.name = readText(value.get("name"));
    section.description = readText(value.get("description"));
    section.threadCount = readInt(value.get("thread_count"));
    section.postCount = readInt(value.get("post_count"));
    section.lastPostAt = readText(value.get("last_post_at"));
    return section;
}

// Used for thread lists, for the thread above a page of posts and for the answer to a new post.
// The author is a nested object; without it the name is empty and the admin flag false.
MasterForumThread readForumThread(JsonValue const& value) {
    MasterForumThread thread;
    thread.id = readInt(value.get("id"));
    thread.sectionId = readInt(value.get("section_id"));
    thread.title = readText(value.get("title"));
    thread.author = readText(value.get("author").get("username"));
    thread.authorIsAdmin = readFlag(value.get("author").get("is_admin"));
    thread.replyCount = readInt(value.get("reply_count"));
    thread.pinned = readFlag(value.get("pinned"));
    thread.locked = readFlag(value.get("locked"));
    thread.createdAt = readText(value.get("created_at"));
    thread.lastPostAt = readText(value.get("last_post_at"));
    return thread;
}

MasterForumPost readForumPost(JsonValue const& value) {
    MasterForumPost post;
    post.id = readInt(value.get("id"));
    post.threadId = readInt(value.get("thread_id"));
    post.author = readText(value.get("author").get("username"));
    post.authorIsAdmin = readFlag(value.get("author").get("is_admin"));
    post.body = readText(value.get("body"));
    post.createdAt = readText(value.get("created_at"));
    for (JsonValue const& element : value.get("spans").items) {
        MasterForumSpan span;
        span.text = readText(element.get("text"));
        span.bold = readFlag(element.get("bold"));
        span.code = readFlag(element.get("code"));
        span.url = readText(element.get("url"));
        post.spans.push_back(std::move(span));
    }
    // A post with a body but no spans gets one plain span with the whole body, so a caller can
    // show posts from `spans` alone. When both are empty, the post has no spans.
    if (post.spans.empty() && !post.body.empty())
        post.spans.push_back(MasterForumSpan{post.body, false, false, {}});
    return post;
}

// Without a `meta` object both numbers become 0, so 0 means that the page count is unknown.
void readPages(JsonValue const& root, MasterResult& result) {
    result.page = readInt(root.get("meta").get("page"));
    result.lastPage = readInt(root.get("meta").get("last_page"));
}

// Reads a successful JSON answer by the rule of its kind.
void readAnswer(JsonValue const& root, std::string const& raw, std::string const& sentToken, MasterResult& result) {
    // For most kinds `ok` means that the answer held what the kind can't do without, and otherwise
    // `error` names what was lacking. Lists have no such member, so an empty list is a success.
    switch (result.kind) {
    case MasterResult::LogIn:
        result.token = readText(root.get("token"));
        result.username = readText(root.get("user").get("username"));
        result.userId = readInt(root.get("user").get("id"));
        result.ok = !result.token.empty() && !result.username.empty();
        if (!result.ok)
            result.error = "The master server didn't send a login back.";
        break;
    case MasterResult::CheckToken:
        // Taken from the request, so that the caller gets back the token that was checked.
        result.token = sentToken;
        result.username = readText(root.get("user").get("username"));
        result.userId = readInt(root.get("user").get("id"));
        result.ok = !result.username.empty();
        if (!result.ok)
            result.error = "The master server didn't say who we are.";
        break;
    case MasterResult::RequestPlayingKey:
        result.playingKey = readText(root.get("key"));
        result.keyId = readInt(root.get("key_id"));
        result.expiresAt = readText(root.get("expires_at"));
        // Here the name and the id lie at the top of the answer, not in a `user` object as for a
        // login.
        result.username = readText(root.get("username"));
        result.userId = readInt(root.get("user_id"));
        result.ok = !result.playingKey.empty();
        if (!result.ok)
            result.error = "The master server didn't send a playing key.";
        break;
    case MasterResult::FetchServers:
        for (JsonValue const& element : root.get("data").items)
            result.listings.push_back(readListing(element));
        result.ok = true;
        break;
    case MasterResult::FetchServerDetail: {
        JsonValue const& data = root.get("data");
        // Accepts the listing under `data` or as the root itself. One listing is pushed either
        // way, so a caller finds an element even when its members were missing.
        result.listings.push_back(readListing(data.kind != JsonValue::Null ? data : root));
        result.ok = true;
        break;
    }
    case MasterResult::CreateHostingKey:
        result.hostingKey = readText(root.get("key"));
        result.ok = !result.hostingKey.empty();
        if (!result.ok)
            result.error = "The master server didn't send a hosting key.";
        break;
    case MasterResult::Heartbeat:
        // Neither member is required: an answer that parses is enough for a heartbeat.
        result.identity = readText(root.get("identity"));
        result.thumbnailWanted = readFlag(root.get("thumbnail_wanted"));
        result.ok = true;
        break;
    case MasterResult::VerifyPlayer:
        result.userId = readInt(root.get("user_id"));
        result.username = readText(root.get("username"));
        // readInt gives 0 for a missing id, so 0 can't count as a player.
        result.ok = result.userId != 0 && !result.username.empty();
        if (!result.ok)
            result.error = "The master server didn't say who that was.";
        break;
    case MasterResult::FetchLatestVersion:
        result.gameVersion = readInt(root.get("game_version"));
        result.versionName = readText(root.get("name"));
        result.filesUrl = readText(root.get("files_url"));
        result.manifestUrl = readText(root.get("manifest_url"));
        result.notesUrl = readText(root.get("notes_url"));
        // A version without a name goes by its number: 42 becomes "42".
        if (result.versionName.empty())
            result.versionName = std::to_string(result.gameVersion);
        // Without its own address the manifest is looked for beside the files: "files" and
        // "files/" both lead to "files/manifest.json". The test for an empty address also keeps
        // back() from running on an empty string.
        if (result.manifestUrl.empty() && !result.filesUrl.empty())
            result.manifestUrl = result.filesUrl + (result.filesUrl.back() == '/' ? "" : "/") + "manifest.json";
        // Fails for a missing or negative number, and for one out of range, which readInt makes
        // negative.
        result.ok = result.gameVersion > 0;
        if (!result.ok)
            result.error = "The master server didn't say what the newest version is.";
        break;
    case MasterResult::FetchUpdateManifest:
        // Keeps the text as it came. It has parsed as JSON by now, but its members haven't been
        // looked at.
        result.body = raw;
        result.ok = true;
        break;
    case MasterResult::FetchAddOns:
        for (JsonValue const& element : root.get("data").items) {
            MasterAddOn addOn = readAddOn(element);
            // Dropped entries make the list shorter than the page that was sent, so its length
            // says nothing about whether more pages follow.
            if (addOn.id != 0 && !addOn.name.empty())
                result.addOns.push_back(std::move(addOn));
        }
        readPages(root, result);
        result.ok = true;
        break;
    case MasterResult::FetchForumSections:
        for (JsonValue const& element : root.get("data").items)
            result.sections.push_back(readForumSection(element));
        result.ok = true;
        break;
    case MasterResult::FetchForumThreads:
        // The section the threads belong to comes along, so the caller needs no second request for
        // its name.
        result.sections.push_back(readForumSection(root.get("section")));
        for (JsonValue const& element : root.get("data").items)
            result.threads.push_back(readForumThread(element));
        readPages(root, result);
        result.ok = true;
        break;
    case MasterResult::FetchForumThread:
        result.threads.push_back(readForumThread(root.get("thread")));
        for (JsonValue const& element : root.get("data").items)
            result.posts.push_back(readForumPost(element));
        readPages(root, result);
        result.ok = true;
        break;
    case MasterResult::PostForum:
        // New threads and replies share this rule, as both answers carry the thread and the post.
        result.threads.push_back(readForumThread(root.get("thread")));
        result.posts.push_back(readForumPost(root.get("post")));
        // front() has an element even if the answer named no thread, as one was just pushed; its
        // id is then 0.
        result.ok = result.threads.front().id != 0;
        if (!result.ok)
            result.error = "The master server didn't say where the post went.";
        break;
    default:
        // An uploaded thumbnail ends up here: a 2xx status and an answer that parses are enough.
        result.ok = true;
        break;
    }
}

std::string statusText(char const* prefix, long status) { return prefix + std::to_string(status) + "."; }

// Owns the header lines of one request. libcurl keeps a pointer to this list and doesn't copy it,
// so it must live until the transfer is over.
struct HeaderList {
    curl_slist* list = nullptr;
    ~HeaderList() { curl_slist_free_all(list); }
    void add(std::string const& line) {
        // curl_slist_append returns null when memory runs out and leaves the old list as it was.
        // Assigning that null would lose the lines added so far and leak them.
        if (curl_slist* longer = curl_slist_append(list, line.c_str()))
            list = longer;
    }
};

// False when libcurl refused one of the options that keep the request safe; the request is then
// not made.
bool setOptions(CURL* handle, MasterServer::Request const& request, HeaderList& headers, Sink& sink) {
    static std::string const userAgent = "Quorvale/" + std::to_string(gameVersion);
    headers.add("Accept: application/json");
    if (!request.contentType.empty())
        headers.add("Content-Type: " + request.contentType);
    if (!request.bearerToken.empty())
        headers.add("Authorization: Bearer " + request.bearerToken);

    curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
    // Set after the last add, since `list` is null until a first line is added.
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.list);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, writeResponse);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &sink);
    // An output path marks a download. A file of 300 MiB at 1 MiB a second takes 300 seconds,
    // twenty times the limit on other requests, so a download is ended for being slow and not for
    // being long.
    if (!request.outputPath.empty()) {
        curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, lowSpeedBytes);
        curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, lowSpeedSeconds);
    } else {
        curl_easy_setopt(handle, CURLOPT_TIMEOUT, requestTimeoutSeconds);
    }
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, connectTimeoutSeconds);
    // A fourth redirect ends the transfer with an error. An update may be redirected to https
    // alone, even when its first address was http on this machine.
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, maxRedirects);
    curl_easy_setopt(handle, CURLOPT_USERAGENT, userAgent.c_str());
    // Keeps libcurl from using signals for its timeouts, which don't go with transfers on a worker
    // thread.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    // Addresses come from the settings and from the master server's answers: neither they nor
    // a redirect may make the game read local files or speak other protocols.
    bool const safe = curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
                      curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR,
                                       isUpdateKind(request.kind) ? "https" : "http,https") == CURLE_OK &&
                      curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
                      curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK;
    if (request.method == "POST" || request.method == "PUT") {
        // CURLOPT_POSTFIELDS makes the request a POST. This option replaces just the method word,
        // so a PUT sends its body the same way.
        if (request.method == "PUT")
            curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, "PUT");
        // libcurl doesn't copy the body but reads it during the transfer, so `request` must
        // outlive that. The size is given because a JPEG may contain zero bytes, where libcurl
        // would otherwise take the body to end.
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.body.data());
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    } else if (request.method == "DELETE") {
        // The request goes out without a body, even if one was set.
        curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, "DELETE");
    }
    return safe;
}

// Turns a finished exchange into the result: a file for a download, the raw answer for a
// thumbnail, otherwise the JSON answer read by its kind or the master server's error.
void readOutcome(MasterServer::Request const& request, long status, std::string answer, MasterResult& result) {
    // libcurl has followed the redirects by now, so this is the status of the last answer.
    bool const success = status >= 200 && status <= 299;
    // Comes before any look at the kind, so a request with an output path never has its answer
    // parsed. The status is tested before the write, which keeps an error page out of the file.
    if (!request.outputPath.empty()) {
        if (!success)
            result.error = statusText("The download answered with ", status);
        else if (!writeFileAtomic(request.outputPath, answer))
            result.error = "Couldn't write " + request.outputPath;
        else
            result.ok = true;
        return;
    }
    // An image isn't JSON, so it must not reach readMasterAnswer.
    if (request.kind == MasterResult::FetchThumbnail) {
        if (success) {
            result.body = std::move(answer);
            result.ok = true;
        } else {
            result.error = statusText("The master server answered with ", status);
        }
        return;
    }
    if (success) {
        readMasterAnswer(request, answer, result);
        return;
    }
    // An error may arrive as something other than JSON, such as a web page from a proxy. No text
    // is found then, and the status is reported instead: "The master server answered with 502."
    JsonValue root;
    std::string parseError;
    if (parseJson(answer, root, parseError))
        result.error = readErrorObject(root, result.errorCode);
    if (result.error.empty())
        result.error = statusText("The master server answered with ", status);
}

using EasyHandle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using MultiHandle = std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)>;

// Leaves the method at the Request's default; setOptions makes no change for anything but POST,
// PUT and DELETE, and libcurl then sends a GET.
MasterServer::Request get(MasterResult::Kind kind, std::string url, uint32_t tag = 0, std::string outputPath = "") {
    MasterServer::Request request;
    request.kind = kind;
    request.url = std::move(url);
    request.tag = tag;
    request.outputPath = std::move(outputPath);
    return request;
}

// An empty token or content type means no such header: logIn has no token yet, and the DELETE in
// logOut has no body to describe.
MasterServer::Request withBody(MasterResult::Kind kind, char const* method, std::string url, std::string const& token,
                               char const* contentType, std::string body) {
    MasterServer::Request request;
    request.kind = kind;
    request.method = method;
    request.url = std::move(url);
    request.bearerToken = token;
    request.contentType = contentType;
    request.body = std::move(body);
    return request;
}

} // namespace

MasterServer::MasterServer() {
    // Started in the body, when the members are initialised, as run uses the mutex and the queue
    // at once.
    worker = std::thread([this] { run(); });
}

// Calls off the request in flight and drops those still queued, without results for them. The join
// makes sure the worker is done with the members before they go.
MasterServer::~MasterServer() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Set under the mutex; otherwise the worker could test its wait condition just before and
        // then sleep through the notification.
        stopping = true;
        // A stalled answer must not hold up a shutdown: the worker sees the flag at once.
        if (transferInFlight)
            curl_multi_wakeup(static_cast<CURLM*>(transferInFlight));
    }
    wake.notify_all();
    if (worker.joinable())
        worker.join();
}

void MasterServer::setBaseUrl(std::string const& url) {
    std::lock_guard<std::mutex> lock(mutex);
    baseUrl = url;
    // The paths given to urlFor begin with a slash, so a trailing one would be doubled. An address
    // of nothing but slashes ends up empty and counts as none.
    while (!baseUrl.empty() && baseUrl.back() == '/')
        baseUrl.pop_back();
}

std::string MasterServer::getBaseUrl() const {
    std::lock_guard<std::mutex> lock(mutex);
    return baseUrl;
}

bool MasterServer::hasBaseUrl() const { return !getBaseUrl().empty(); }

// Without a base address this gives the bare path, which perform recognises by its leading slash.
// The address is fixed at this point: a later setBaseUrl doesn't move requests already queued.
std::string MasterServer::urlFor(std::string const& path) const {
    std::lock_guard<std::mutex> lock(mutex);
    return baseUrl + path;
}

void MasterServer::send(Request const& request) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        queue.push_back(request);
    }
    // Notified after the unlock, so that the woken worker doesn't run straight into a held mutex.
    wake.notify_one();
}

// Doesn't wait: gives what has come in so far, oldest first, or an empty list. A result is handed
// out once.
std::vector<MasterResult> MasterServer::takeResults() {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<MasterResult> taken = std::move(results);
    // A moved-from vector may hold anything, so it is emptied explicitly.
    results.clear();
    return taken;
}

// Requests run one after another, so a long download holds back those queued behind it, and
// results come in the order of sending.
void MasterServer::run() {
    for (;;) {
        Request request;
        {
            std::unique_lock<std::mutex> lock(mutex);
            wake.wait(lock, [this] { return stopping || !queue.empty(); });
            // The stop flag wins over waiting work, or a shutdown would first have to go through
            // the whole queue.
            if (stopping)
                return;
            request = std::move(queue.front());
            queue.pop_front();
        }
        // Done without the lock, so that other threads can send requests and take results during a
        // transfer.
        MasterResult result = perform(request);
        std::lock_guard<std::mutex> lock(mutex);
        results.push_back(std::move(result));
    }
}

// Hands back the request's kind and tag on failures too, so the caller can match them to what it
// asked for.
MasterResult MasterServer::perform(Request const& request) {
    MasterResult result;
    result.kind = request.kind;
    result.tag = request.tag;
    // Catches a path that had no base address in front and an empty address passed to one of the
    // calls that take a full one.
    if (request.url.empty() || request.url.front() == '/') {
        result.error = noMasterServer;
        return result;
    }
    if (isUpdateKind(request.kind) && !updateAddressAllowed(request.url)) {
        result.error = "Updates are only fetched over https, not from " + request.url;
        return result;
    }

    // The answer and the header list outlive both handles.
    Sink sink;
    // A download is also collected in memory before it is written, hence its much larger cap.
    sink.cap = request.outputPath.empty() ? apiAnswerCap : downloadCap;
    HeaderList headers;
    EasyHandle easy(curl_easy_init(), curl_easy_cleanup);
    MultiHandle multi(curl_multi_init(), curl_multi_cleanup);
    if (!easy || !multi || !setOptions(easy.get(), request, headers, sink)) {
        result.error = "Couldn't start the request.";
        return result;
    }

    curl_multi_add_handle(multi.get(), easy.get());
    bool calledOff = false;
    auto code = static_cast<CURLcode>(transfer(multi.get(), calledOff));
    long status = 0;
    // Stays 0 when no answer came; it is used only if the transfer itself succeeded.
    curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &status);
    // The easy handle has to leave the multi handle before either is cleaned up.
    curl_multi_remove_handle(multi.get(), easy.get());

    // Tested first because transfer returns CURLE_OK for a called-off request too, and the sink
    // may then hold half an answer.
    if (calledOff)
        result.error = "The request was called off.";
    else if (code != CURLE_OK)
        result.error = std::string("Couldn't reach the master server: ") + curl_easy_strerror(code);
    else
        readOutcome(request, status, std::move(sink.bytes), result);
    return result;
}

// Drives one transfer to its end and returns its CURLcode. The multi interface matters here:
// curl_multi_wakeup can end its wait from another thread, as the destructor does, while
// curl_easy_perform would block until the transfer is over.
int MasterServer::transfer(void* multiHandle, bool& calledOff) {
    CURLM* multi = static_cast<CURLM*>(multiHandle);
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Reading the flag and publishing the handle under one lock leaves no gap: either the
        // destructor finds the handle and wakes it, or the flag is already set and the transfer
        // doesn't begin.
        calledOff = stopping;
        if (!calledOff)
            transferInFlight = multi;
    }
    CURLcode code = CURLE_OK;
    while (!calledOff) {
        int running = 0;
        // Moves the data that is ready and returns without waiting. A failure of the multi handle
        // is a CURLMcode, which has no matching CURLcode, so it is reported as out of memory.
        if (curl_multi_perform(multi, &running) != CURLM_OK) {
            code = CURLE_OUT_OF_MEMORY;
            break;
        }
        if (running == 0) {
            int left = 0;
            // A running count of 0 says that the transfer has ended, not how. Its result comes in
            // the DONE message.
            while (CURLMsg* message = curl_multi_info_read(multi, &left))
                if (message->msg == CURLMSG_DONE)
                    code = message->data.result;
            break;
        }
        // Returns on socket activity, a wake-up or the time limit. A wake-up sent just before the
        // call isn't lost, as libcurl then lets the next poll return at once.
        curl_multi_poll(multi, nullptr, 0, pollMilliseconds, nullptr);
        std::lock_guard<std::mutex> lock(mutex);
        calledOff = stopping;
    }
    std::lock_guard<std::mutex> lock(mutex);
    // Cleared before perform frees the handle, so the destructor can't wake one that is gone.
    transferInFlight = nullptr;
    return code;
}

// jsonString supplies the quotes as well, so none are written around its results. Text from
// outside must go through it, or a quote in a password would break the JSON.
void MasterServer::logIn(std::string const& login, std::string const& password) {
    send(withBody(MasterResult::LogIn, "POST", urlFor("/api/v1/auth/login"), "", "application/json",
                  "{\"login\":" + jsonString(login) + ",\"password\":" + jsonString(password) +
                      ",\"device_name\":" + jsonString("Quorvale " + std::to_string(gameVersion)) + "}"));
}

// Needs a login token. The key that comes back in `hostingKey` is what the heartbeat, the
// thumbnail upload and the player check send in the token's place.
void MasterServer::createHostingKey(std::string const& token, std::string const& label) {
    send(withBody(MasterResult::CreateHostingKey, "POST", urlFor("/api/v1/auth/hosting-keys"), token,
                  "application/json", "{\"label\":" + jsonString(label) + "}"));
}

void MasterServer::heartbeat(std::string const& hostingKey, MasterHeartbeat const& beat) {
    // JSON wants the words, where std::to_string would give 1 or 0.
    auto flag = [](bool value) { return value ? "true" : "false"; };
    std::string names;
    // The comma goes in front of each name but the first: two names a and b give "a","b". An empty
    // name still adds its quotes, so `names` is empty only before the first.
    for (std::string const& name : beat.playerNames)
        names += (names.empty() ? "" : ",") + jsonString(name);
    // An empty thumbnail hash goes out as null without quotes, which JSON tells apart from an
    // empty text.
    std::string body =
        "{\"port\":" + std::to_string(beat.port) + ",\"name\":" + jsonString(beat.name) +
        ",\"game_version\":" + std::to_string(gameVersion) + ",\"players\":" + std::to_string(beat.players) +
        ",\"max_players\":" + std::to_string(beat.maxPlayers) + ",\"passworded\":" + flag(beat.passworded) +
        ",\"dedicated\":" + flag(beat.dedicated) + ",\"allow_guests\":" + flag(beat.allowGuests) +
        ",\"uptime_seconds\":" + std::to_string(beat.uptimeSeconds) + ",\"player_names\":[" + names +
        "],\"thumbnail_sha256\":" + (beat.thumbnailSha256.empty() ? "null" : jsonString(beat.thumbnailSha256)) + "}";
    send(withBody(MasterResult::Heartbeat, "POST", urlFor("/api/v1/servers/heartbeat"), hostingKey, "application/json",
                  std::move(body)));
}

// The picture's bytes are the body as they are, with no JSON around them.
void MasterServer::uploadThumbnail(std::string const& hostingKey, std::string const& jpeg) {
    send(withBody(MasterResult::UploadThumbnail, "PUT", urlFor("/api/v1/servers/thumbnail"), hostingKey, "image/jpeg",
                  jpeg));
}

void MasterServer::verifyPlayer(std::string const& hostingKey, int userId, int keyId, std::string const& serverIdentity,
                                std::string const& challenge, long long issuedAt, std::string const& proof,
                                unsigned tag) {
    Request request = withBody(
        MasterResult::VerifyPlayer, "POST", urlFor("/api/v1/auth/verify-player"), hostingKey, "application/json",
        "{\"user_id\":" + std::to_string(userId) + ",\"key_id\":" + std::to_string(keyId) +
            ",\"server_identity\":" + jsonString(serverIdentity) + ",\"challenge\":" + jsonString(challenge) +
            ",\"issued_at\":" + std::to_string(issuedAt) + ",\"proof\":" + jsonString(proof) + "}");
    // withBody takes no tag, so it is set here. It comes back in the result and tells several
    // pending checks apart.
    request.tag = tag;
    send(request);
}

// The channel and the platform are fixed in the path, so a build for another platform needs a
// change here.
void MasterServer::fetchLatestVersion() {
    send(get(MasterResult::FetchLatestVersion, urlFor("/api/v1/version/latest?channel=stable&platform=linux")));
}

// Takes a full address, as the manifestUrl of a version result; perform refuses one that
// updateAddressAllowed doesn't accept.
void MasterServer::fetchUpdateManifest(std::string const& url) { send(get(MasterResult::FetchUpdateManifest, url)); }

// `path` must not be empty: it is what gives the request the download limits and makes readOutcome
// write a file. Without it the answer would be read as JSON.
void MasterServer::downloadUpdateFile(std::string const& url, std::string const& path, unsigned tag) {
    send(get(MasterResult::DownloadUpdateFile, url, tag, path));
}

void MasterServer::checkToken(std::string const& token) {
    Request request = get(MasterResult::CheckToken, urlFor("/api/v1/auth/me"));
    request.bearerToken = token;
    send(request);
}

void MasterServer::requestPlayingKey(std::string const& token) {
    // The token says it all, so the body is an empty JSON object.
    send(withBody(MasterResult::RequestPlayingKey, "POST", urlFor("/api/v1/auth/playing-key"), token,
                  "application/json", "{}"));
}

// With a playing key two requests go out and two results of the kind LogOut come back, otherwise
// one. The key is deleted first, while the token that this needs is still logged in.
void MasterServer::logOut(std::string const& token, int keyId) {
    if (keyId > 0)
        send(withBody(MasterResult::LogOut, "DELETE", urlFor("/api/v1/auth/playing-keys/" + std::to_string(keyId)),
                      token, "", ""));
    send(withBody(MasterResult::LogOut, "POST", urlFor("/api/v1/auth/logout"), token, "application/json", "{}"));
}

// Asks for a single page of up to 200 servers and for no further one. A version of 0 or less
// leaves the version filter out.
void MasterServer::fetchServers(int version) {
    std::string path = "/api/v1/servers?sort=-players&per_page=200";
    if (version > 0)
        path += "&game_version=" + std::to_string(version);
    send(get(MasterResult::FetchServers, urlFor(path)));
}

// The id doubles as the tag, so that even a failed result tells which server was meant.
void MasterServer::fetchServerDetail(int id) {
    send(get(MasterResult::FetchServerDetail, urlFor("/api/v1/servers/" + std::to_string(id)),
             static_cast<uint32_t>(id)));
}

// Needs a full address: perform would take one with a leading slash for a missing master server.
void MasterServer::fetchThumbnail(std::string const& url, unsigned tag) {
    send(get(MasterResult::FetchThumbnail, url, tag));
}

// Pages count from 1; 0 and negative numbers ask for the first.
void MasterServer::fetchAddOns(int page) {
    send(get(MasterResult::FetchAddOns,
             urlFor("/api/v1/addons?per_page=500&page=" + std::to_string(std::max(page, 1)))));
}

// Works like downloadUpdateFile: the file appears at `path` once the whole answer is there with a
// 2xx status.
void MasterServer::downloadAddOn(std::string const& url, std::string const& path, unsigned tag) {
    send(get(MasterResult::DownloadAddOn, url, tag, path));
}

void MasterServer::fetchForumSections(unsigned tag) {
    send(get(MasterResult::FetchForumSections, urlFor("/api/v1/forum/sections"), tag));
}

// `page` is raised to at least 1, while `perPage` goes out as given.
void MasterServer::fetchForumThreads(int sectionId, int page, int perPage, unsigned tag) {
    send(get(MasterResult::FetchForumThreads,
             urlFor("/api/v1/forum/sections/" + std::to_string(sectionId) +
                    "/threads?page=" + std::to_string(std::max(page, 1)) + "&per_page=" + std::to_string(perPage)),
             tag));
}

// The result holds the thread itself in `threads` and the posts of this page in `posts`.
void MasterServer::fetchForumThread(int threadId, int page, int perPage, unsigned tag) {
    send(get(MasterResult::FetchForumThread,
             urlFor("/api/v1/forum/threads/" + std::to_string(threadId) + "?page=" + std::to_string(std::max(page, 1)) +
                    "&per_page=" + std::to_string(perPage)),
             tag));
}

// The section is named by the path alone; the body carries just the title and the text.
void MasterServer::postForumThread(std::string const& token, int sectionId, std::string const& title,
                                   std::string const& text, unsigned tag) {
    Request request = withBody(
        MasterResult::PostForum, "POST", urlFor("/api/v1/forum/sections/" + std::to_string(sectionId) + "/threads"),
        token, "application/json", "{\"title\":" + jsonString(title) + ",\"body\":" + jsonString(text) + "}");
    request.tag = tag;
    send(request);
}

// The result has the same kind as that of a new thread, so the tag is what tells the two apart.
void MasterServer::postForumReply(std::string const& token, int threadId, std::string const& text, unsigned tag) {
    Request request = withBody(MasterResult::PostForum, "POST",
                               urlFor("/api/v1/forum/threads/" + std::to_string(threadId) + "/posts"), token,
                               "application/json", "{\"body\":" + jsonString(text) + "}");
    request.tag = tag;
    send(request);
}

// Looks 300 times with pauses of 100 ms, about 30 seconds, which is twice what a request other
// than a download may take. Results of other kinds that arrive meanwhile are taken and lost, so
// nothing else should be pending. True says that a result came, not that it succeeded: `result.ok`
// tells that.
bool waitForMasterResult(MasterServer& master, MasterResult::Kind kind, MasterResult& result, Sleeper const& sleep) {
    constexpr int rounds = 300;
    constexpr std::chrono::milliseconds pause(100);
    for (int round = 0; round < rounds; round++) {
        bool found = false;
        for (MasterResult& taken : master.takeResults()) {
            if (taken.kind == kind) {
                // The loop goes on after a match, so of several results of this kind the last one
                // is kept.
                result = std::move(taken);
                found = true;
            }
        }
        if (found)
            return true;
        // An empty Sleeper is allowed and falls back to a plain sleep of this thread.
        if (sleep)
            sleep(pause);
        else
            std::this_thread::sleep_for(pause);
    }
    return false;
}

// Reads the body of a successful answer without any network. The caller must have set
// `result.kind` to the request's kind: the log-out test looks at the request, but readAnswer goes
// by the result.
void readMasterAnswer(MasterServer::Request const& request, std::string const& raw, MasterResult& result) {
    // A log-out succeeds once the master server answered at all.
    if (request.kind == MasterResult::LogOut) {
        // The body isn't parsed here, so an empty one does no harm.
        result.ok = true;
        return;
    }
    JsonValue root;
    std::string parseError;
    if (!parseJson(raw, root, parseError)) {
        result.error = "The master server's answer couldn't be read (" + parseError + ").";
        return;
    }
    readAnswer(root, raw, request.bearerToken, result);
}

} // namespace qvl::online
