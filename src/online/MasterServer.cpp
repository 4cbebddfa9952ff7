#include "online/MasterServer.h"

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

constexpr size_t apiAnswerCap = 4194304;     // 4 MiB for API answers and thumbnails
constexpr size_t downloadCap = 536870912;    // 512 MiB for downloads
constexpr long requestTimeoutSeconds = 15;   // whole exchange, except downloads
constexpr long connectTimeoutSeconds = 8;
constexpr long lowSpeedBytes = 1024;         // downloads give up below this many bytes a second...
constexpr long lowSpeedSeconds = 30;         // ...for this long
constexpr long maxRedirects = 3;
// How long the worker waits on the sockets before it looks at the stop flag again. The
// destructor also wakes it at once; this only bounds a missed wake-up.
constexpr int pollMilliseconds = 1000;

char const* const noMasterServer = "No master server is set, see the Networking settings.";

// The answer collected in memory, up to its cap.
struct Sink {
    std::string bytes;
    size_t cap = apiAnswerCap;
};

size_t writeResponse(char* data, size_t size, size_t count, void* sinkPointer) {
    Sink& sink = *static_cast<Sink*>(sinkPointer);
    if (count != 0 && size > std::numeric_limits<size_t>::max() / count)
        return 0;
    size_t length = size * count;
    if (length > sink.cap - sink.bytes.size())
        return 0; // libcurl stops the transfer with a write error
    sink.bytes.append(data, length);
    return length;
}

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
    if (!(truncated >= std::numeric_limits<int32_t>::min() && truncated <= std::numeric_limits<int32_t>::max()))
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(truncated);
}

bool readFlag(JsonValue const& value) { return value.kind == JsonValue::Boolean && value.boolean; }

std::string const& readText(JsonValue const& value) { return value.asString(); }

// The text of the master server's error object: its field messages when it has any, else its
// message. Empty when the answer holds no such object.
std::string readErrorObject(JsonValue const& root, std::string& code) {
    JsonValue const& object = root.get("error");
    if (object.kind != JsonValue::Object || object.get("message").kind != JsonValue::String)
        return {};
    code = readText(object.get("code"));
    std::string collected;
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

// Reads a successful JSON answer by the rule of its kind.
void readAnswer(JsonValue const& root, std::string const& raw, MasterResult& result) {
    switch (result.kind) {
    case MasterResult::LogIn:
        result.token = readText(root.get("token"));
        result.username = readText(root.get("user").get("username"));
        result.userId = readInt(root.get("user").get("id"));
        result.ok = !result.token.empty() && !result.username.empty();
        if (!result.ok)
            result.error = "The master server didn't send a login back.";
        break;
    case MasterResult::CreateHostingKey:
        result.hostingKey = readText(root.get("key"));
        result.ok = !result.hostingKey.empty();
        if (!result.ok)
            result.error = "The master server didn't send a hosting key.";
        break;
    case MasterResult::Heartbeat:
        result.identity = readText(root.get("identity"));
        result.thumbnailWanted = readFlag(root.get("thumbnail_wanted"));
        result.ok = true;
        break;
    case MasterResult::VerifyPlayer:
        result.userId = readInt(root.get("user_id"));
        result.username = readText(root.get("username"));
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
        if (result.versionName.empty())
            result.versionName = std::to_string(result.gameVersion);
        if (result.manifestUrl.empty() && !result.filesUrl.empty())
            result.manifestUrl = result.filesUrl + (result.filesUrl.back() == '/' ? "" : "/") + "manifest.json";
        result.ok = result.gameVersion > 0;
        if (!result.ok)
            result.error = "The master server didn't say what the newest version is.";
        break;
    case MasterResult::FetchUpdateManifest:
        result.body = raw;
        result.ok = true;
        break;
    default:
        result.ok = true;
        break;
    }
}

std::string statusText(char const* prefix, long status) { return prefix + std::to_string(status) + "."; }

struct HeaderList {
    curl_slist* list = nullptr;
    ~HeaderList() { curl_slist_free_all(list); }
    void add(std::string const& line) {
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
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.list);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, writeResponse);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &sink);
    if (!request.outputPath.empty()) {
        curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, lowSpeedBytes);
        curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, lowSpeedSeconds);
    } else {
        curl_easy_setopt(handle, CURLOPT_TIMEOUT, requestTimeoutSeconds);
    }
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, connectTimeoutSeconds);
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, maxRedirects);
    curl_easy_setopt(handle, CURLOPT_USERAGENT, userAgent.c_str());
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    // Addresses come from the settings and from the master server's answers: neither they nor
    // a redirect may make the game read local files or speak other protocols.
    bool const safe =
        curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
        curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, isUpdateKind(request.kind) ? "https" : "http,https") ==
            CURLE_OK &&
        curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
        curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK;
    if (request.method == "POST" || request.method == "PUT") {
        if (request.method == "PUT")
            curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, "PUT");
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.body.data());
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    } else if (request.method == "DELETE") {
        curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, "DELETE");
    }
    return safe;
}

// Turns a finished exchange into the result: a file for a download, the raw answer for a
// thumbnail, otherwise the JSON answer read by its kind or the master server's error.
void readOutcome(MasterServer::Request const& request, long status, std::string answer, MasterResult& result) {
    bool const success = status >= 200 && status <= 299;
    if (!request.outputPath.empty()) {
        if (!success)
            result.error = statusText("The download answered with ", status);
        else if (!writeFileAtomic(request.outputPath, answer))
            result.error = "Couldn't write " + request.outputPath;
        else
            result.ok = true;
        return;
    }
    if (request.kind == MasterResult::FetchThumbnail) {
        if (success) {
            result.body = std::move(answer);
            result.ok = true;
        } else {
            result.error = statusText("The master server answered with ", status);
        }
        return;
    }
    JsonValue root;
    std::string parseError;
    bool const parsed = parseJson(answer, root, parseError);
    if (success) {
        if (request.kind == MasterResult::LogOut)
            result.ok = true;
        else if (!parsed)
            result.error = "The master server's answer couldn't be read (" + parseError + ").";
        else
            readAnswer(root, answer, result);
        return;
    }
    if (parsed)
        result.error = readErrorObject(root, result.errorCode);
    if (result.error.empty())
        result.error = statusText("The master server answered with ", status);
}

using EasyHandle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using MultiHandle = std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)>;

MasterServer::Request get(MasterResult::Kind kind, std::string url, uint32_t tag = 0, std::string outputPath = "") {
    MasterServer::Request request;
    request.kind = kind;
    request.url = std::move(url);
    request.tag = tag;
    request.outputPath = std::move(outputPath);
    return request;
}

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

MasterServer::MasterServer() { worker = std::thread([this] { run(); }); }

MasterServer::~MasterServer() {
    {
        std::lock_guard<std::mutex> lock(mutex);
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
    while (!baseUrl.empty() && baseUrl.back() == '/')
        baseUrl.pop_back();
}

std::string MasterServer::getBaseUrl() const {
    std::lock_guard<std::mutex> lock(mutex);
    return baseUrl;
}

bool MasterServer::hasBaseUrl() const { return !getBaseUrl().empty(); }

std::string MasterServer::urlFor(std::string const& path) const {
    std::lock_guard<std::mutex> lock(mutex);
    return baseUrl + path;
}

void MasterServer::send(Request const& request) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        queue.push_back(request);
    }
    wake.notify_one();
}

std::vector<MasterResult> MasterServer::takeResults() {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<MasterResult> taken = std::move(results);
    results.clear();
    return taken;
}

void MasterServer::run() {
    for (;;) {
        Request request;
        {
            std::unique_lock<std::mutex> lock(mutex);
            wake.wait(lock, [this] { return stopping || !queue.empty(); });
            if (stopping)
                return;
            request = std::move(queue.front());
            queue.pop_front();
        }
        MasterResult result = perform(request);
        std::lock_guard<std::mutex> lock(mutex);
        results.push_back(std::move(result));
    }
}

MasterResult MasterServer::perform(Request const& request) {
    MasterResult result;
    result.kind = request.kind;
    result.tag = request.tag;
    if (!request.notBuilt.empty()) {
        result.error = request.notBuilt + " isn't available in this version";
        return result;
    }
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
    curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &status);
    curl_multi_remove_handle(multi.get(), easy.get());

    if (calledOff)
        result.error = "The request was called off.";
    else if (code != CURLE_OK)
        result.error = std::string("Couldn't reach the master server: ") + curl_easy_strerror(code);
    else
        readOutcome(request, status, std::move(sink.bytes), result);
    return result;
}

int MasterServer::transfer(void* multiHandle, bool& calledOff) {
    CURLM* multi = static_cast<CURLM*>(multiHandle);
    {
        std::lock_guard<std::mutex> lock(mutex);
        calledOff = stopping;
        if (!calledOff)
            transferInFlight = multi;
    }
    CURLcode code = CURLE_OK;
    while (!calledOff) {
        int running = 0;
        if (curl_multi_perform(multi, &running) != CURLM_OK) {
            code = CURLE_OUT_OF_MEMORY;
            break;
        }
        if (running == 0) {
            int left = 0;
            while (CURLMsg* message = curl_multi_info_read(multi, &left))
                if (message->msg == CURLMSG_DONE)
                    code = message->data.result;
            break;
        }
        curl_multi_poll(multi, nullptr, 0, pollMilliseconds, nullptr);
        std::lock_guard<std::mutex> lock(mutex);
        calledOff = stopping;
    }
    std::lock_guard<std::mutex> lock(mutex);
    transferInFlight = nullptr;
    return code;
}

void MasterServer::logIn(std::string const& login, std::string const& password) {
    send(withBody(MasterResult::LogIn, "POST", urlFor("/api/v1/auth/login"), "", "application/json",
                  "{\"login\":" + jsonString(login) + ",\"password\":" + jsonString(password) +
                      ",\"device_name\":" + jsonString("Quorvale " + std::to_string(gameVersion)) + "}"));
}

void MasterServer::createHostingKey(std::string const& token, std::string const& label) {
    send(withBody(MasterResult::CreateHostingKey, "POST", urlFor("/api/v1/auth/hosting-keys"), token,
                  "application/json", "{\"label\":" + jsonString(label) + "}"));
}

void MasterServer::heartbeat(std::string const& hostingKey, MasterHeartbeat const& beat) {
    auto flag = [](bool value) { return value ? "true" : "false"; };
    std::string names;
    for (std::string const& name : beat.playerNames)
        names += (names.empty() ? "" : ",") + jsonString(name);
    std::string body = "{\"port\":" + std::to_string(beat.port) + ",\"name\":" + jsonString(beat.name) +
                       ",\"game_version\":" + std::to_string(gameVersion) + ",\"players\":" + std::to_string(beat.players) +
                       ",\"max_players\":" + std::to_string(beat.maxPlayers) + ",\"passworded\":" + flag(beat.passworded) +
                       ",\"dedicated\":" + flag(beat.dedicated) + ",\"allow_guests\":" + flag(beat.allowGuests) +
                       ",\"uptime_seconds\":" + std::to_string(beat.uptimeSeconds) + ",\"player_names\":[" + names +
                       "],\"thumbnail_sha256\":" +
                       (beat.thumbnailSha256.empty() ? "null" : jsonString(beat.thumbnailSha256)) + "}";
    send(withBody(MasterResult::Heartbeat, "POST", urlFor("/api/v1/servers/heartbeat"), hostingKey, "application/json",
                  std::move(body)));
}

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
    request.tag = tag;
    send(request);
}

void MasterServer::fetchLatestVersion() {
    send(get(MasterResult::FetchLatestVersion, urlFor("/api/v1/version/latest?channel=stable&platform=linux")));
}

void MasterServer::fetchUpdateManifest(std::string const& url) { send(get(MasterResult::FetchUpdateManifest, url)); }

void MasterServer::downloadUpdateFile(std::string const& url, std::string const& path, unsigned tag) {
    send(get(MasterResult::DownloadUpdateFile, url, tag, path));
}

void MasterServer::notBuilt(MasterResult::Kind kind, char const* name, unsigned tag) {
    Request request;
    request.kind = kind;
    request.tag = tag;
    request.notBuilt = name;
    send(request);
}

void MasterServer::checkToken(std::string const&) { notBuilt(MasterResult::CheckToken, "checkToken"); }
void MasterServer::requestPlayingKey(std::string const&) {
    notBuilt(MasterResult::RequestPlayingKey, "requestPlayingKey");
}
void MasterServer::logOut(std::string const&, int keyId) {
    // The key's revocation, then the login's.
    if (keyId != 0)
        notBuilt(MasterResult::LogOut, "logOut");
    notBuilt(MasterResult::LogOut, "logOut");
}
void MasterServer::fetchServers(int) { notBuilt(MasterResult::FetchServers, "fetchServers"); }
void MasterServer::fetchServerDetail(int) { notBuilt(MasterResult::FetchServerDetail, "fetchServerDetail"); }
void MasterServer::fetchThumbnail(std::string const&, unsigned serverId) {
    notBuilt(MasterResult::FetchThumbnail, "fetchThumbnail", serverId);
}
void MasterServer::fetchAddOns(int) { notBuilt(MasterResult::FetchAddOns, "fetchAddOns"); }
void MasterServer::downloadAddOn(std::string const&, std::string const&, unsigned addOnId) {
    notBuilt(MasterResult::DownloadAddOn, "downloadAddOn", addOnId);
}

bool waitForMasterResult(MasterServer& master, MasterResult::Kind kind, MasterResult& result, Sleeper const& sleep) {
    constexpr int rounds = 300;
    constexpr std::chrono::milliseconds pause(100);
    for (int round = 0; round < rounds; round++) {
        bool found = false;
        for (MasterResult& taken : master.takeResults()) {
            if (taken.kind == kind) {
                result = std::move(taken);
                found = true;
            }
        }
        if (found)
            return true;
        if (sleep)
            sleep(pause);
        else
            std::this_thread::sleep_for(pause);
    }
    return false;
}

void MasterServer::fetchForumSections(std::string const&) {
    notBuilt(MasterResult::FetchForumSections, "fetchForumSections");
}
void MasterServer::fetchForumThreads(int, int, int, std::string const&) {
    notBuilt(MasterResult::FetchForumThreads, "fetchForumThreads");
}
void MasterServer::fetchForumThread(int, int, int, std::string const&) {
    notBuilt(MasterResult::FetchForumThread, "fetchForumThread");
}
void MasterServer::postForumThread(std::string const&, int, std::string const&, std::string const&,
                                   std::string const&) {
    notBuilt(MasterResult::PostForum, "postForumThread");
}
void MasterServer::postForumReply(std::string const&, int, std::string const&, std::string const&) {
    notBuilt(MasterResult::PostForum, "postForumReply");
}

} // namespace qvl::online
