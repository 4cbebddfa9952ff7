// The server's listing on the master server: the master-server client made at construction,
// the console's update check and hosting login, heartbeats, the answers and the players waiting
// for the master server to vouch for them, and the picture of the build sent with the listing.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <future>
#include <iostream>

#include "bricks/BrickHolder.h"
#include "core/Crypto.h"
#include "core/ExecutableArguments.h"
#include "core/Logger.h"
#include "core/SettingManager.h"
#include "core/StringFunctions.h"
#include "network/JoinedClient.h"
#include "network/Server.h"
#include "online/MasterServer.h"
#include "online/Updater.h"
#include "saves/TopDownPainter.h"
#include "server/ClientData.h"
#include "server/ConnectionRequest.h"
#include "server/ConsolePrompt.h"
#include "server/LoopServer.h"

namespace qvl::server {

namespace {

// Compared by unsigned subtraction, so the wrap of the 32-bit counter does no harm: a heartbeat at
// 4294967000 and a reading of 500 are 796 ms apart.
constexpr uint32_t heartbeatPeriodMs = 60000;
constexpr uint32_t longestVerificationMs = 19999; // refused once more than this has passed
constexpr uint32_t thumbnailPeriodMs = 299999;    // one new picture per 5 minutes while building
constexpr char const* settingsFile = "Config/settings.txt";
constexpr size_t maxIdentityBytes = 255; // what packet 51 can carry

// Gives log and console lines a reason to show when a wait ended without any result to fill in the
// error text.
std::string orIfEmpty(std::string const& text, char const* fallback) { return text.empty() ? fallback : text; }

// Stores the hosting key in the settings and writes them (mode 0600: the key proves the listing).
void keepHostingKey(SettingManager& settings, std::string const& key) {
    settings.addString("hosting/hostingkey", key, true, "Hosting Key");
    // Without this export the key would last only for this run: the next start reads
    // hosting/hostingkey in setUpListing and would find none.
    settings.exportToFile(settingsFile);
}

} // namespace

// Returns before making the client unless the server is open, listed and has an address.
// masterServer then stays empty, which is what makes updateMasterServer and pollMasterServer
// return at once in every tick.
void LoopServer::setUpListing(ExecutableArguments& arguments, std::shared_ptr<SettingManager> const& settings,
                              bool open) {
    if (!settings || !open || !settings->getBool("hosting/listserver"))
        return;
    std::string address = settings->getString("network/masterserver");
    if (address.empty())
        return;
    masterServer = std::make_shared<online::MasterServer>();
    masterServer->setBaseUrl(address);
    // A plain pointer for code that has only the state; the member masterServer keeps the
    // ownership.
    state.masterServer = masterServer.get();
    state.hostingKey = settings->getString("hosting/hostingkey");
    // Only a dedicated server goes through these steps, which block construction while they wait.
    // The update check comes first because a successful one relaunches the program, and a log-in
    // before it would be interrupted.
    if (arguments.dedicated) {
        consoleUpdateCheck(arguments);
        if (state.hostingKey.empty())
            consoleHostingLogin(settings);
    }
    // Tested again because the log-in above may just have filled the key in.
    if (state.hostingKey.empty())
        info("No hosting key, so this server won't be listed. Nobody's account can be checked here either.");
}

// Needs masterServer to be set. There are two ways to fail: false means that no result came in
// time, while true with result.ok false means that the request itself failed, so callers test
// both.
bool LoopServer::waitForMaster(online::MasterResult::Kind kind, online::MasterResult& result) {
    return online::waitForMasterResult(*masterServer, kind, result);
}

// Each step uses what the one before it fetched: the version gives the manifest's URL, the
// manifest gives the plan, the plan gives the files. Any failure or refusal returns and the server
// starts as it is; nothing is put in place before the last step.
void LoopServer::consoleUpdateCheck(ExecutableArguments& arguments) {
    using online::MasterResult;
    MasterResult latest;
    masterServer->fetchLatestVersion();
    if (!waitForMaster(MasterResult::FetchLatestVersion, latest) || !latest.ok) {
        info("Couldn't check for an update: " +
             escapeForLog(orIfEmpty(latest.error, "no answer from the master server")));
        return;
    }
    if (latest.gameVersion <= online::gameVersion) {
        info("This server is the newest version (" + std::to_string(online::gameVersion) + ")");
        return;
    }
    std::cout << "\nQuorvale " << latest.versionName << " is out, this server is version " << online::gameVersion
              << ".\n"
              << std::flush;
    // Asked before readLine, so that a server started without a terminal does not wait for an
    // answer nobody can type.
    if (!ConsolePrompt::hasTerminal()) {
        info("Nothing at the console to ask about updating, so this server is carrying on as it is.");
        return;
    }
    std::string answer;
    ConsolePrompt::readLine(answer, "Update now? Only the files that changed are fetched. [y/N]: ");
    // Makes "Y" and "YES" count as well. The parameter is unsigned char because std::tolower is
    // undefined for negative values, which a plain char can hold. Whatever else is typed, an empty
    // line included, declines.
    std::transform(answer.begin(), answer.end(), answer.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (answer != "y" && answer != "yes") {
        std::cout << "Carrying on with this version." << std::endl;
        return;
    }

    MasterResult manifest;
    masterServer->fetchUpdateManifest(latest.manifestUrl);
    if (!waitForMaster(MasterResult::FetchUpdateManifest, manifest) || !manifest.ok) {
        std::cout << "Couldn't fetch the file list: " << orIfEmpty(manifest.error, "no answer") << std::endl;
        return;
    }
    online::UpdatePlan plan;
    std::string problem;
    if (!online::planUpdate(manifest.body, latest.filesUrl, plan, problem)) {
        std::cout << "Couldn't read the file list: " << problem << std::endl;
        return;
    }
    // Both lists must be empty to stop here: a plan that only deletes files still goes on, with
    // the download loop below running zero times.
    if (plan.files.empty() && plan.deletions.empty()) {
        std::cout << "Every file is already up to date." << std::endl;
        return;
    }
    std::cout << "Fetching " << plan.files.size() << " files, " << plan.totalBytes / 1048576 << " MB..." << std::endl;
    // One file at a time: the next is requested only after the previous one arrived, so the time
    // limit of waitForMaster applies to each file and not to the whole update. The first failure
    // returns before anything staged is applied.
    for (size_t index = 0; index < plan.files.size(); index++) {
        online::UpdateFile const& file = plan.files[index];
        MasterResult fetched;
        masterServer->downloadUpdateFile(online::updateFileUrl(plan, file), online::stagedPathFor(file.path),
                                         static_cast<unsigned>(index));
        if (!waitForMaster(MasterResult::DownloadUpdateFile, fetched) || !fetched.ok) {
            std::cout << "Couldn't fetch " << file.path << ": " << orIfEmpty(fetched.error, "no answer") << std::endl;
            return;
        }
        std::cout << "  " << index + 1 << "/" << plan.files.size() << " " << file.path << std::endl;
    }
    // Must succeed before applyStagedUpdate: a plan that fails here leaves the installed files as
    // they are.
    if (!online::finishStagedUpdate(plan, problem)) {
        std::cout << "The update didn't come down in one piece: " << problem << std::endl;
        return;
    }
    std::cout << "Putting version " << plan.name << " in place and starting again..." << std::endl;
    online::applyStagedUpdate();
    // A failed relaunch ends with a non-zero status, so that a supervisor starts the server again.
    online::relaunchAfterUpdateOrExit(arguments.argc, arguments.argv);
}

// Two requests in a row: the log-in yields a token, and the token is exchanged for a hosting key.
// Every early return leaves state.hostingKey empty, so setUpListing then logs that the server
// won't be listed.
void LoopServer::consoleHostingLogin(std::shared_ptr<SettingManager> const& settings) {
    using online::MasterResult;
    if (!ConsolePrompt::hasTerminal())
        return;
    std::cout << "\nThis server isn't listed on " << masterServer->getBaseUrl() << " yet.\n"
              << "Log in to list it, or press enter to play unlisted.\n";
    std::string account;
    if (!ConsolePrompt::readLine(account, "Account: ") || account.empty()) {
        std::cout << "Carrying on unlisted. Set hosting/hostingkey in Config/settings.txt to change that." << std::endl;
        return;
    }
    // The password lives only here and in the log-in request: never printed, never logged.
    std::string password;
    // The outcome is kept rather than tested at once, so that the line break below is printed
    // whether or not the reading worked.
    bool typed = ConsolePrompt::readHiddenLine(password, "Password: ");
    std::cout << std::endl;
    if (!typed || password.empty())
        return;

    MasterResult login;
    masterServer->logIn(account, password);
    // Overwritten as soon as the request is made, ahead of the wait, which can last many seconds.
    password.assign(password.size(), '\0');
    if (!waitForMaster(MasterResult::LogIn, login) || !login.ok) {
        std::cout << "Couldn't log in: " << orIfEmpty(login.error, "no answer from the master server") << std::endl;
        return;
    }
    std::cout << "Logged in as " << login.username << ", asking for a hosting key..." << std::endl;
    MasterResult key;
    masterServer->createHostingKey(
        login.token, orIfEmpty(settings->getString("hosting/servername"), ServerProgramData::defaultServerName));
    if (!waitForMaster(MasterResult::CreateHostingKey, key) || !key.ok) {
        std::cout << "Couldn't get a hosting key: " << orIfEmpty(key.error, "no answer from the master server")
                  << std::endl;
        return;
    }
    // The copy in the state lets updateMasterServer send heartbeats in this run; the one in the
    // settings file serves the next start.
    state.hostingKey = key.hostingKey;
    keepHostingKey(*settings, key.hostingKey);
    std::cout << "This server is listed. The key is in Config/settings.txt, so it won't ask again." << std::endl;
}

// One heartbeat can span several ticks. When it is due, updateThumbnail may start a picture; while
// that is drawn or encoded, each call only moves it on by continueThumbnail, and the call that
// finds it finished sends the heartbeat.
void LoopServer::updateMasterServer(ExecutableArguments& arguments, std::shared_ptr<SettingManager> const& settings) {
    if (!masterServer || !state.masterServer || state.hostingKey.empty())
        return;
    uint32_t now = serverTicksMS();
    if (!thumbnailDrawing()) {
        // heartbeatSent lets the first call through, when lastHeartbeatAt does not hold a real
        // time yet.
        if (!state.heartbeatDue && heartbeatSent && now - lastHeartbeatAt < heartbeatPeriodMs)
            return;
        // Cleared before the drawing and not after it, so that a request made while the picture is
        // drawn is still there for the next tick.
        state.heartbeatDue = false;
        updateThumbnail();
    } else {
        continueThumbnail();
    }
    // The heartbeat names the picture it comes with: a big build's picture is drawn over a few
    // ticks, and the heartbeat waits for it.
    if (thumbnailDrawing())
        return;
    // The period counts from the sending, not from when it fell due: due at 60000 but sent at
    // 60100 after drawing, the next one is due at 120100.
    heartbeatSent = true;
    lastHeartbeatAt = now;

    online::MasterHeartbeat beat;
    beat.port = listenPort;
    beat.name = state.serverName;
    // Entries without a connection are left out of both the count and the names, which keeps the
    // two in step.
    for (auto const& player : state.clients)
        if (player->client) {
            beat.players++;
            beat.playerNames.push_back(player->client->name);
        }
    beat.maxPlayers = settings ? settings->getInt("hosting/maxplayers") : 0;
    beat.passworded = !state.joinPassword.empty();
    beat.dedicated = arguments.dedicated;
    beat.allowGuests = state.allowGuests;
    beat.uptimeSeconds = (now - startedAt) / 1000;
    beat.thumbnailSha256 = thumbnailSha256;
    masterServer->heartbeat(state.hostingKey, beat);
}

// Answers are applied before the deadlines are checked, so a player whose answer arrived in time
// for this tick is not turned away by the timeout below.
void LoopServer::pollMasterServer(std::shared_ptr<SettingManager> const& settings) {
    using online::MasterResult;
    if (!masterServer)
        return;
    for (MasterResult const& result : masterServer->takeResults()) {
        switch (result.kind) {
        case MasterResult::UploadThumbnail:
            if (!result.ok)
                error("Couldn't send the master server a picture of this build: " + escapeForLog(result.error));
            break;
        case MasterResult::CreateHostingKey:
            if (!result.ok) {
                error("Couldn't get a hosting key: " + escapeForLog(result.error));
                break;
            }
            state.hostingKey = result.hostingKey;
            // Without settings the key still works, but only until this run ends.
            if (settings)
                keepHostingKey(*settings, result.hostingKey);
            info("Got a hosting key, this server will be listed from now on");
            break;
        case MasterResult::Heartbeat:
            if (!result.ok) {
                error("Couldn't list this server: " + escapeForLog(result.error));
                break;
            }
            if (result.identity.size() > maxIdentityBytes) {
                // Packet 51 carries at most 255 bytes: players would prove themselves for a cut
                // name that the master server would never match.
                error("The master server named this server with an identity of " +
                      std::to_string(result.identity.size()) + " bytes, more than players can be shown; keeping " +
                      (server->identity.empty() ? std::string("none") : server->identity));
            } else if (!result.identity.empty() && result.identity != server->identity) {
                // Reached only for a new, non-empty identity: an empty one keeps the identity
                // already known, and a repeated one is not logged with every heartbeat.
                server->identity = result.identity;
                info("Listed on the master server as " + escapeForLog(result.identity));
            }
            // The heartbeat carries just the picture's hash; the JPEG itself is sent only when the
            // answer asks for it.
            if (result.thumbnailWanted && !thumbnailJpeg.empty())
                masterServer->uploadThumbnail(state.hostingKey, thumbnailJpeg);
            break;
        case MasterResult::VerifyPlayer:
            applyVerification(result);
            break;
        // Kinds that only the console steps wait for, such as LogIn or FetchLatestVersion, are
        // dropped if they turn up here.
        default:
            break;
        }
    }
    uint32_t now = serverTicksMS();
    // The loop needs server->clients to keep its elements while it runs, so nothing called from it
    // may add or remove one.
    for (auto const& client : server->clients) {
        // Asked at 5000, a player still waits at 24999 (19999 ms) and is refused from 25000 on.
        if (!client->awaitingMaster || now - client->masterAskedAt <= longestVerificationMs)
            continue;
        info("The master server never answered about " + client->address + ", letting them go");
        refuseUnvouchedJoin(client.get());
    }
}

// The answer finds its player by the network id sent along as the tag, not by a pointer, because
// the player may have left since the question was asked.
void LoopServer::applyVerification(online::MasterResult const& result) {
    auto waiting = std::find_if(server->clients.begin(), server->clients.end(),
                                [&](auto const& client) { return client->netId == result.tag; });
    // A player who left, or whose time ran out, is not
    // waiting any more: a late answer changes nothing.
    if (waiting == server->clients.end() || !(*waiting)->awaitingMaster)
        return;
    network::JoinedClient* client = waiting->get();
    if (result.ok) {
        // The name and id come from the master server's answer, not from what the player claimed.
        acceptClient(client, server.get(), &state, result.username, result.userId);
        return;
    }
    info("The master server wouldn't vouch for " + client->address + ": " + escapeForLog(result.error));
    refuseUnvouchedJoin(client);
}

// Decides whether a new picture is needed and, if so, draws its first slice at once. When it
// starts none, the heartbeat goes out in the same tick with the picture already held, if there is
// one.
void LoopServer::updateThumbnail() {
    if (!state.bricks)
        return;
    auto count = static_cast<int64_t>(state.bricks->size());
    uint32_t now = serverTicksMS();
    // With a picture in hand, an unchanged count keeps it for good, and a changed one (500 to 501)
    // replaces it only after 300000 ms. Without a picture every due heartbeat tries again.
    if (!thumbnailJpeg.empty() && (count == thumbnailBrickCount || now - thumbnailTicks <= thumbnailPeriodMs))
        return;
    // Taken at the start of the drawing, so bricks added while it runs make the count differ at a
    // later check.
    thumbnailBrickCount = count;
    thumbnailTicks = now;
    thumbnailPainter = std::make_unique<saves::TopDownPainter>();
    continueThumbnail();
}

// Needs a painter or a running encoding, as thumbnailDrawing reports. An encoding is looked at
// first, since the painter has moved into it by then.
void LoopServer::continueThumbnail() {
    if (thumbnailEncoding.valid()) {
        // A wait of zero only asks whether the result is there; calling get too early would hold
        // up the tick.
        if (thumbnailEncoding.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
            return;
        // get leaves the future invalid, so thumbnailDrawing turns false and the waiting heartbeat
        // goes out in this same tick.
        auto [picture, hash] = thumbnailEncoding.get();
        // A failed encoding keeps the older picture. Picture and hash are replaced together, so
        // the hash in the heartbeat matches the JPEG that would be uploaded.
        if (!picture.empty()) {
            thumbnailJpeg = std::move(picture);
            thumbnailSha256 = std::move(hash);
        }
        return;
    }
    if (!state.bricks) {
        // Dropping the painter ends the drawing; if it stayed, thumbnailDrawing would remain true
        // and hold back the heartbeats.
        thumbnailPainter.reset();
        return;
    }
    // False means that bricks remain for the next tick; the painter keeps its place between calls.
    if (!thumbnailPainter->drawSome(*state.bricks, saves::topDownBricksPerTick))
        return;
    if (!thumbnailPainter->hasPicture()) {
        thumbnailPainter.reset();
        return;
    }
    // Encoding takes milliseconds and reads nothing of the world: it runs beside the ticks.
    thumbnailEncoding = std::async(std::launch::async, [painter = std::move(thumbnailPainter)] {
        // The task owns the painter, whose member is empty from here on; only the future now marks
        // the drawing as unfinished.
        std::string picture = painter->encode();
        std::string hash = picture.empty() ? std::string() : sha256Hex(picture);
        return std::pair(std::move(picture), std::move(hash));
    });
}

} // namespace qvl::server
