/*
 * Carries the results of master server requests into the account, the settings, the windows and
 * the running game. An update first serves what the update and login windows ask for, then takes
 * the finished results and hands each to a handler by its kind. Handlers often start the next
 * request, so one task can span many updates: a login leads to the keys, a manifest to file
 * downloads, a catalogue page to the next page. What has to last between those steps, such as the
 * update plan, the count of files to come and the add-ons in flight, is kept in members. Windows
 * are optional, so the handlers check for them before use.
 */
#include "client/MasterServerFlow.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "client/LoopClient.h"
#include "content/AddOns.h"
#include "core/Crypto.h"
#include "core/ExecutableArguments.h"
#include "core/Logger.h"
#include "core/SettingManager.h"
#include "core/StringFunctions.h"
#include "online/MasterServer.h"
#include "ui/ForumWindow.h"
#include "ui/HostGameWindow.h"
#include "ui/LoginWindow.h"
#include "ui/MainMenu.h"
#include "ui/ServerBrowser.h"
#include "ui/UpdateWindow.h"

namespace qvl::client {

namespace {

// Fits a signed 32-bit int and is exact as a float, so the cast in storeInt doesn't shift the
// limit.
constexpr int largestAccountNumber = 2000000000;
constexpr char const* noMasterServer = "No master server is set, see the Networking settings.";

// The name goes into the path unchecked, so a caller has to make sure first that it is a plain
// folder name. Because of the suffix, addOnPresent doesn't take a half-arrived archive for the
// add-on itself.
std::string archivePathOf(std::string const& name) { return "Add-ons/" + name + ".zip.download"; }

// Anything at "Add-ons/" + name, a folder or a file; an error while asking counts as nothing.
bool addOnPresent(std::string const& name) {
    std::error_code problem;
    return std::filesystem::exists(std::filesystem::path("Add-ons") / name, problem) && !problem;
}

void removeArchive(std::string const& path) {
    // The error code overload doesn't throw on a file system error. A file that can't be removed
    // is left without a message, and one that isn't there is no error.
    std::error_code problem;
    std::filesystem::remove(path, problem);
}

// The account's texts and numbers go into the state file, when there is one.
void storeString(SettingManager* state, std::string const& path, std::string const& value) {
    // Changes only the settings in memory; writeState has to follow the last of a group of these
    // calls to bring them to disk.
    if (state)
        state->addString(path, value, true, "");
}

void storeInt(SettingManager* state, std::string const& path, int value) {
    if (state)
        state->addInt(path, value, true, "", 0, static_cast<float>(largestAccountNumber));
}

void writeState(SettingManager* state) {
    if (state && !state->exportToFile("Config/state.txt"))
        error("Couldn't write Config/state.txt");
}

// Tells a login the server turned down from other failures. Callers forget the account only on
// these two codes, so a failed connection doesn't cost the player the saved login.
bool loginRefused(online::MasterResult const& result) {
    return result.errorCode == "unauthenticated" || result.errorCode == "forbidden";
}

bool inFlight(std::vector<ui::AddOnListEntry> const& downloads, int id) {
    return std::any_of(downloads.begin(), downloads.end(),
                       [&](ui::AddOnListEntry const& flying) { return flying.id == id; });
}

ui::ServerListEntry serverRow(online::MasterListing const& listing) {
    ui::ServerListEntry row;
    row.id = listing.id;
    row.name = listing.name;
    row.address = listing.address;
    row.port = listing.port;
    row.players = listing.players;
    row.maxPlayers = listing.maxPlayers;
    row.passworded = listing.passworded;
    row.dedicated = listing.dedicated;
    row.uptimeSeconds = static_cast<long>(listing.uptimeSeconds);
    return row;
}

// The catalogue's row of one listed add-on; its state comes
// from the disk and the downloads in flight.
ui::AddOnListEntry catalogueRow(online::MasterAddOn const& addOn, std::vector<ui::AddOnListEntry> const& downloads) {
    ui::AddOnListEntry row;
    row.id = addOn.id;
    row.name = addOn.name;
    row.title = addOn.title;
    row.category = addOn.category;
    row.author = addOn.author;
    row.description = addOn.description;
    // The size arrives unsigned; a value above INT64_MAX would turn negative in the cast, so it is
    // capped there first.
    row.size = static_cast<int64_t>(std::min<uint64_t>(addOn.size, INT64_MAX));
    // takeAddOnDownload compares this as plain text with the hash of the file, so a listing in
    // capitals has to be brought to lower case.
    row.sha256 = lowercase(addOn.sha256, false);
    row.downloads = addOn.downloads;
    row.addedAt = addOn.addedAt;
    row.downloadUrl = addOn.downloadUrl;
    // A hostile name never reaches the file system.
    row.state = content::isAddOnFolderName(addOn.name) && addOnPresent(addOn.name) ? 2 : 0;
    // The states are 0 for absent, 1 for on its way and 2 for on disk. A download in flight
    // overrides the disk, so an add-on that is fetched again while its folder exists shows as on
    // its way.
    if (inFlight(downloads, row.id))
        row.state = 1;
    return row;
}

} // namespace

MasterServerFlow::MasterServerFlow(LoopClient& loop) : loop(loop), data(loop.programData()) {}

// Without a master server even the window requests stay untaken. When a restart was asked for, the
// results are left alone as well.
void MasterServerFlow::update(ExecutableArguments& arguments, std::shared_ptr<SettingManager> settings) {
    if (!data.masterServer)
        return;
    if (takeWindowRequests(arguments))
        return;
    for (online::MasterResult const& result : data.masterServer->takeResults())
        take(result, arguments, settings);
}

// Returns true only when the program is about to restart, which tells update to stop there.
bool MasterServerFlow::takeWindowRequests(ExecutableArguments& arguments) {
    online::MasterServer& master = *data.masterServer;
    if (data.updateWindow && data.updateWindow->takeUpdateRequest()) {
        // The number of files isn't known until the manifest has come, so the progress starts with
        // zeros. The address used here was stored by takeLatestVersion when it made the offer.
        data.updateWindow->setProgress(0, 0, 0);
        master.fetchUpdateManifest(updateManifestUrl);
    }
    if (data.updateWindow && data.updateWindow->takeRestartRequest()) {
        // The finished results stay queued: the program ends this frame.
        info("Restarting to put the update in place");
        // A game in progress is left properly before the flags below end the program.
        if (arguments.connectionStage != ConnectionStage::menu)
            loop.leaveServer(arguments);
        arguments.relaunch = true;
        arguments.running = false;
        return true;
    }
    std::string loginName, loginPassword;
    if (data.loginWindow && data.loginWindow->takeLoginRequest(loginName, loginPassword)) {
        // The note of an earlier failed try goes away, and the window stays busy until takeLogIn
        // gets the answer, whether good or bad.
        data.loginWindow->note.clear();
        data.loginWindow->busy = true;
        master.logIn(loginName, loginPassword);
    }
    return false;
}

void MasterServerFlow::take(online::MasterResult const& result, ExecutableArguments& arguments,
                            std::shared_ptr<SettingManager> const& settings) {
    switch (result.kind) {
    case online::MasterResult::LogIn:
        takeLogIn(result, settings);
        break;
    case online::MasterResult::CheckToken:
        takeTokenCheck(result, settings);
        break;
    case online::MasterResult::RequestPlayingKey:
        takePlayingKey(result, arguments, settings);
        break;
    // Nothing waits for this answer, so a failure is only logged.
    case online::MasterResult::LogOut:
        if (!result.ok)
            info("Couldn't revoke the login on the master server: " + escapeForLog(result.error));
        break;
    case online::MasterResult::FetchServers:
        takeServerList(result);
        break;
    case online::MasterResult::FetchServerDetail:
        takeServerDetail(result);
        break;
    case online::MasterResult::FetchThumbnail:
        if (!result.ok)
            info("Couldn't fetch a server's picture: " + escapeForLog(result.error));
        else if (data.serverBrowser)
            data.serverBrowser->setServerThumbnail(static_cast<int>(result.tag), result.body);
        break;
    case online::MasterResult::CreateHostingKey:
        takeHostingKey(result, arguments, settings);
        break;
    case online::MasterResult::FetchLatestVersion:
        takeLatestVersion(result);
        break;
    case online::MasterResult::FetchUpdateManifest:
        takeUpdateManifest(result);
        break;
    case online::MasterResult::DownloadUpdateFile:
        takeUpdateFile(result);
        break;
    case online::MasterResult::FetchAddOns:
        takeAddOnPage(result);
        break;
    case online::MasterResult::DownloadAddOn:
        takeAddOnDownload(result);
        break;
    case online::MasterResult::FetchForumSections:
    case online::MasterResult::FetchForumThreads:
    case online::MasterResult::FetchForumThread:
        if (data.forumWindow)
            data.forumWindow->takeResult(result);
        break;
    // A refused token drops the account first, but the window still gets the result, so that it
    // can answer the post it is waiting for. Unlike loginRefused, a "forbidden" answer doesn't
    // count here: not being allowed to post says nothing against the login.
    case online::MasterResult::PostForum:
        if (result.errorCode == "unauthenticated") {
            info("The saved login isn't good any more, forgetting it");
            loop.forgetAccount();
        }
        if (data.forumWindow)
            data.forumWindow->takeResult(result);
        break;
    default: // a server's own requests and unknown kinds
        break;
    }
}

// --- The account ---

void MasterServerFlow::takeLogIn(online::MasterResult const& result, std::shared_ptr<SettingManager> const& settings) {
    SettingManager* state = data.stateFile.get();
    // Done for success and failure alike: the window can be used again and doesn't keep the
    // password.
    if (data.loginWindow) {
        data.loginWindow->busy = false;
        data.loginWindow->forgetPassword();
    }
    if (!result.ok) {
        if (data.loginWindow)
            data.loginWindow->note = result.error;
        error("Could not log in: " + escapeForLog(result.error));
        return;
    }
    info("Logged into the master server as " + escapeForLog(result.username));
    if (data.mainMenu)
        data.mainMenu->welcomeName = result.username;
    if (data.loginWindow)
        data.loginWindow->close();
    // The three values are stored before the single write, so the file gets the token together
    // with the user it belongs to.
    storeString(state, "account/token", result.token);
    storeString(state, "account/username", result.username);
    storeInt(state, "account/userid", result.userId);
    writeState(state);
    // A login leads to both keys. The playing key is asked for even if one is stored, while
    // requestHostingKey stops if the settings already hold a key.
    data.masterServer->requestPlayingKey(result.token);
    requestHostingKey(settings, result.token);
}

// There are three ways out: a good token refreshes the stored name and id, a refused one makes the
// client forget the account, and other failures leave the saved login for a later try.
void MasterServerFlow::takeTokenCheck(online::MasterResult const& result,
                                      std::shared_ptr<SettingManager> const& settings) {
    SettingManager* state = data.stateFile.get();
    if (result.ok) {
        if (data.mainMenu)
            data.mainMenu->welcomeName = result.username;
        storeString(state, "account/username", result.username);
        storeInt(state, "account/userid", result.userId);
        writeState(state);
        // A playing key already in the state file is kept. Without a state file there is nowhere
        // to look, so one is asked for.
        if (!state || !state->getPreference("account/playingkey"))
            data.masterServer->requestPlayingKey(result.token);
        requestHostingKey(settings, result.token);
    } else if (loginRefused(result)) {
        info("The saved login isn't good any more, logging out");
        loop.forgetAccount();
    } else {
        info("Couldn't check the saved login: " + escapeForLog(result.error));
    }
}

// Besides storing the key, this completes a join that was put off until a key came, which
// joinAgain marks. Without such a join, a failure ends with the log line.
void MasterServerFlow::takePlayingKey(online::MasterResult const& result, ExecutableArguments& arguments,
                                      std::shared_ptr<SettingManager> const& settings) {
    JoinFlow& joinFlow = loop.join();
    SettingManager* state = data.stateFile.get();
    if (result.ok) {
        storeString(state, "account/playingkey", result.playingKey);
        storeInt(state, "account/keyid", result.keyId);
        storeString(state, "account/keyexpires", result.expiresAt);
        writeState(state);
        info("Got a playing key, good until " + escapeForLog(result.expiresAt));
        if (joinFlow.joinAgain) {
            // Cleared before connecting, so that a later key result doesn't start the same join
            // again.
            joinFlow.joinAgain = false;
            rejoinLastServer(arguments, settings);
        }
        return;
    }
    error("Couldn't get a playing key: " + escapeForLog(result.error));
    if (!joinFlow.joinAgain)
        return;
    // joinAgain isn't cleared in this branch: once the player logs in again, takeLogIn asks for a
    // new playing key, and its arrival finishes the join.
    if (loginRefused(result)) {
        info("The saved login isn't good any more, asking for the password again");
        loop.forgetAccount();
        if (data.mainMenu)
            data.mainMenu->setConnectionNote("");
        if (data.loginWindow) {
            data.loginWindow->openLogin(data.masterServer->getBaseUrl());
            data.loginWindow->note = "Your login has run out, log in again to join " + joinFlow.lastServer.host + ":" +
                                     std::to_string(joinFlow.lastServer.port) + ".";
        }
    } else {
        // The login itself wasn't refused, so the join is still tried, without a new key.
        joinFlow.joinAgain = false;
        rejoinLastServer(arguments, settings);
    }
}

void MasterServerFlow::rejoinLastServer(ExecutableArguments& arguments,
                                        std::shared_ptr<SettingManager> const& settings) {
    JoinFlow& joinFlow = loop.join();
    // The answer may come much later than the request. A player who has gone into another game by
    // then isn't pulled out of it; a demo running behind the menu doesn't count as one.
    if (arguments.connectionStage == ConnectionStage::menu || data.inMenuDemo)
        joinFlow.connectToServer(joinFlow.lastServer.host, joinFlow.lastServer.port, joinFlow.lastServer.name,
                                 joinFlow.lastServer.password, arguments, settings, false);
}

void MasterServerFlow::takeHostingKey(online::MasterResult const& result, ExecutableArguments& arguments,
                                      std::shared_ptr<SettingManager> const& settings) {
    HostingFlow& hostingFlow = loop.hosting();
    // Read and cleared before anything else, so both outcomes end the wait and a later key doesn't
    // start a game by surprise.
    bool gameWaiting = hostingFlow.hostAfterKey;
    hostingFlow.hostAfterKey = false;
    if (!result.ok) {
        error("Couldn't get a hosting key: " + escapeForLog(result.error));
        // The window is freed and tells the player what else can be done. When no game was
        // waiting, the log line is enough.
        if (gameWaiting && data.hostGameWindow) {
            data.hostGameWindow->busy = false;
            data.hostGameWindow->note =
                "Couldn't get a hosting key: " + result.error + " Start the game silent instead, or try again.";
        }
        return;
    }
    PreferencePair const* existing = settings->getPreference("hosting/hostingkey");
    // Adding the setting again passes a label too, so the one it already has is carried over; a
    // new setting gets an empty one.
    settings->addString("hosting/hostingkey", result.hostingKey, true, existing ? existing->label : std::string());
    // A failed write is logged but doesn't stop a waiting game, as the key is already in the
    // settings in memory.
    if (!settings->exportToFile("Config/settings.txt"))
        error("Couldn't write Config/settings.txt");
    info("Got a hosting key, so a game started here can be listed. It's in Config/settings.txt");
    if (gameWaiting) {
        if (data.hostGameWindow) {
            data.hostGameWindow->busy = false;
            data.hostGameWindow->close();
        }
        hostingFlow.hostSinglePlayer(arguments, settings);
    }
}

void MasterServerFlow::requestHostingKey(std::shared_ptr<SettingManager> settings, std::string const& token) {
    // Returns without a message when there is nobody to ask, no login to ask with or no place to
    // keep the key.
    if (!data.masterServer || !data.masterServer->hasBaseUrl() || token.empty() || !settings)
        return;
    // A key is asked for once and then kept.
    if (!settings->getString("hosting/hostingkey").empty())
        return;
    // The key is labelled with the server name from the settings, or with a fixed name if that is
    // empty.
    std::string label = settings->getString("hosting/servername");
    if (label.empty())
        label = "Quorvale Server";
    info("Asking " + data.masterServer->getBaseUrl() + " for a hosting key, so a game started here can be listed");
    data.masterServer->createHostingKey(token, label);
}

// --- The server browser and the forum ---

void MasterServerFlow::fetchServerList() {
    if (!data.serverBrowser)
        return;
    if (data.masterServer && data.masterServer->hasBaseUrl()) {
        data.serverBrowser->statusText = "Asking " + data.masterServer->getBaseUrl() + " what's out there...";
        data.masterServer->fetchServers(online::gameVersion);
    } else {
        data.serverBrowser->setServerList({}, noMasterServer);
    }
}

void MasterServerFlow::takeServerList(online::MasterResult const& result) {
    if (!data.serverBrowser)
        return;
    // A failure replaces the rows with none and gives the error as the message, so servers from an
    // earlier answer don't stay on show.
    if (!result.ok) {
        data.serverBrowser->setServerList({}, result.error);
        return;
    }
    std::vector<ui::ServerListEntry> rows;
    for (online::MasterListing const& listing : result.listings)
        rows.push_back(serverRow(listing));
    data.serverBrowser->setServerList(std::move(rows), "Nobody is hosting anything right now.");
}

void MasterServerFlow::takeServerDetail(online::MasterResult const& result) {
    // An answer without a listing is treated like a failure, since the code below reads the first
    // one.
    if (!result.ok || result.listings.empty()) {
        info("Couldn't get that server's details: " + escapeForLog(result.error));
        return;
    }
    online::MasterListing const& listing = result.listings[0];
    if (data.serverBrowser)
        data.serverBrowser->setServerPlayers(listing.id, listing.playerNames);
    // The picture is a second request, so the player names don't have to wait for it. The
    // listing's id goes along as the tag, by which the picture finds its server later.
    if (!listing.thumbnailUrl.empty())
        data.masterServer->fetchThumbnail(listing.thumbnailUrl, static_cast<unsigned>(listing.id));
}

void MasterServerFlow::passForumRequests(ui::ForumWindow& forum) {
    online::MasterServer* master = data.masterServer.get();
    ui::ForumRequest request;
    // Empties the whole queue in one call. Without a master server each request is still taken out
    // and answered as unavailable, which is why the loop continues there instead of ending.
    while (forum.takeRequest(request)) {
        if (!master || !master->hasBaseUrl()) {
            forum.setUnavailable(noMasterServer);
            continue;
        }
        // Stays empty without a saved login. Only the two posting kinds, 3 and 4, send it; the
        // reading kinds 0 to 2 work without.
        std::string token;
        if (data.stateFile && data.stateFile->getPreference("account/token"))
            token = data.stateFile->getString("account/token");
        switch (request.kind) {
        case 0:
            master->fetchForumSections(request.tag);
            break;
        case 1:
            master->fetchForumThreads(request.first, request.second, request.third, request.tag);
            break;
        case 2:
            master->fetchForumThread(request.first, request.second, request.third, request.tag);
            break;
        case 3:
            master->postForumThread(token, request.first, request.title, request.body, request.tag);
            break;
        case 4:
            master->postForumReply(token, request.first, request.body, request.tag);
            break;
        default:
            break;
        }
    }
}

// --- The game update ---

bool MasterServerFlow::finishStaging(std::string& reason) const {
    // A function set in the member takes the place of the usual one. On failure the caller shows
    // the text left in reason.
    return finishStagedUpdate ? finishStagedUpdate(updatePlan, reason) : online::finishStagedUpdate(updatePlan, reason);
}

void MasterServerFlow::takeLatestVersion(online::MasterResult const& result) {
    if (!result.ok) {
        info("Couldn't check for an update: " + escapeForLog(result.error));
    } else if (result.gameVersion > online::gameVersion) {
        info("Version " + escapeForLog(result.versionName) + " is out, this is " + std::to_string(online::gameVersion));
        // Starts from an empty plan so that no files of an earlier offer remain. Only the name and
        // the base address are known now; the files come with the manifest, which is fetched once
        // the player accepts.
        updatePlan = online::UpdatePlan();
        updatePlan.name = result.versionName;
        updatePlan.filesBaseUrl = result.filesUrl;
        updateManifestUrl = result.manifestUrl;
        if (data.updateWindow)
            data.updateWindow->offer(result.versionName, result.gameVersion, online::gameVersion, result.notesUrl);
    } else {
        info("This is the newest version (" + std::to_string(online::gameVersion) + ")");
    }
}

// Turns the manifest into the list of files to fetch and starts fetching them. As with
// finishStaging, a function set in the member planUpdate goes before the usual one.
void MasterServerFlow::takeUpdateManifest(online::MasterResult const& result) {
    if (!result.ok) {
        if (data.updateWindow)
            data.updateWindow->setFailed(result.error);
        return;
    }
    // Planned into a local first: if it fails, updatePlan keeps the offered name and base address,
    // and another try can still use them.
    online::UpdatePlan plan;
    std::string reason;
    bool planned = planUpdate ? planUpdate(result.body, updatePlan.filesBaseUrl, plan, reason)
                              : online::planUpdate(result.body, updatePlan.filesBaseUrl, plan, reason);
    if (!planned) {
        if (data.updateWindow)
            data.updateWindow->setFailed(reason);
        return;
    }
    // A manifest without a name of its own takes over the one from the offer, which would be lost
    // in the move below.
    if (plan.name.empty())
        plan.name = updatePlan.name;
    updatePlan = std::move(plan);
    startUpdateDownloads();
}

void MasterServerFlow::startUpdateDownloads() {
    updateFailed = false;
    updateFilesRemaining = static_cast<int32_t>(updatePlan.files.size());
    // With no files to fetch, no result would ever arrive to finish the update, so it is finished
    // right here.
    if (updatePlan.files.empty()) {
        std::string reason;
        bool staged = finishStaging(reason);
        if (data.updateWindow) {
            if (staged)
                data.updateWindow->setReady();
            else
                data.updateWindow->setFailed(reason);
        }
        return;
    }
    if (data.updateWindow)
        data.updateWindow->setProgress(0, updateFilesRemaining, static_cast<long long>(updatePlan.totalBytes));
    if (!data.masterServer)
        return;
    // All files are requested at once, each into its own staged path. updatePlan has to stay
    // unchanged until the last one is in, because takeUpdateFile and finishStaging still read it.
    for (size_t index = 0; index < updatePlan.files.size(); index++) {
        online::UpdateFile const& file = updatePlan.files[index];
        data.masterServer->downloadUpdateFile(online::updateFileUrl(updatePlan, file), online::stagedPathFor(file.path),
                                              static_cast<unsigned>(index));
    }
}

void MasterServerFlow::takeUpdateFile(online::MasterResult const& result) {
    if (!result.ok) {
        // Later failures of the same download would only hide the first reason.
        if (!updateFailed && data.updateWindow)
            data.updateWindow->setFailed(result.error);
        // One failed file spoils the whole run. The rest may still arrive, but they no longer
        // change the window or finish the staging; startUpdateDownloads clears the flag for a new
        // try.
        updateFailed = true;
        return;
    }
    // Only files that arrived count down. If one of three fails, the count stops at 1, so the
    // staging isn't finished with a file missing.
    updateFilesRemaining--;
    if (updateFailed)
        return;
    int files = static_cast<int>(updatePlan.files.size());
    // With five files and three still to come, this shows 2 of 5.
    if (data.updateWindow)
        data.updateWindow->setProgress(files - updateFilesRemaining, files,
                                       static_cast<long long>(updatePlan.totalBytes));
    if (updateFilesRemaining > 0)
        return;
    std::string reason;
    // Reached once, with the last file. Staging can still fail here, and then the window gets the
    // reason and not the ready state.
    if (!finishStaging(reason)) {
        if (data.updateWindow)
            data.updateWindow->setFailed(reason);
        return;
    }
    info("Version " + escapeForLog(updatePlan.name) + " is staged, it goes in when the game starts again");
    if (data.updateWindow)
        data.updateWindow->setReady();
}

// --- The add-on catalogue ---

void MasterServerFlow::fetchAddOnList() {
    if (data.masterServer && data.masterServer->hasBaseUrl()) {
        // The pages are collected in this list one after another, so rows from an earlier,
        // unfinished fetch have to go first.
        addOnList.clear();
        if (data.addOnBrowser)
            data.addOnBrowser->statusText = "Asking " + data.masterServer->getBaseUrl() + " what add-ons it has...";
        data.masterServer->fetchAddOns(1);
        return;
    }
    if (data.addOnBrowser)
        data.addOnBrowser->setAddOns({}, noMasterServer);
}

void MasterServerFlow::takeAddOnPage(online::MasterResult const& result) {
    if (!result.ok) {
        // A failed page discards the pages before it too: the browser gets the whole catalogue or
        // the error, not a part.
        addOnList.clear();
        if (data.addOnBrowser)
            data.addOnBrowser->setAddOns({}, "Couldn't get the add-ons: " + result.error);
        return;
    }
    for (online::MasterAddOn const& addOn : result.addOns)
        addOnList.push_back(catalogueRow(addOn, addOnDownloads));
    // With three pages, the answers to 1 and 2 each ask for the next, and the answer to 3 falls
    // through and shows the list. lastCataloguePage ends the chain even if the server reports more
    // pages, and a page number below 1 ends it too.
    if (result.page >= 1 && result.page < result.lastPage && result.page < lastCataloguePage) {
        data.masterServer->fetchAddOns(result.page + 1);
        return;
    }
    if (data.addOnBrowser)
        data.addOnBrowser->setAddOns(std::move(addOnList), "The master server doesn't have any add-ons yet.");
    // A moved-from vector has no promised content, and without a browser nothing was moved at all;
    // either way the next fetch starts empty.
    addOnList.clear();
}

void MasterServerFlow::startAddOnDownload(ui::AddOnListEntry const& row) {
    if (!data.masterServer)
        return;
    // A second request for an add-on still on its way is ignored, as both would write to the same
    // archive.
    if (inFlight(addOnDownloads, row.id))
        return;
    // The name becomes a path: only a plain folder name may.
    if (!content::isAddOnFolderName(row.name))
        return;
    // The copy keeps the name and checksum from the moment of the request, so a catalogue fetched
    // again in the meantime doesn't change what the archive is checked against. It is entered
    // before the request, so the result finds it.
    addOnDownloads.push_back(row);
    if (data.addOnBrowser)
        data.addOnBrowser->setAddOnState(row.id, 1, "");
    data.masterServer->downloadAddOn(row.downloadUrl, archivePathOf(row.name), static_cast<unsigned>(row.id));
}

void MasterServerFlow::takeAddOnDownload(online::MasterResult const& result) {
    auto flying = std::find_if(addOnDownloads.begin(), addOnDownloads.end(),
                               [&](ui::AddOnListEntry const& row) { return row.id == static_cast<int>(result.tag); });
    // A result that belongs to no entry is dropped, since there is no name or checksum to go with
    // it.
    if (flying == addOnDownloads.end())
        return;
    // Copied before the erase, which leaves the iterator invalid; everything below, setState
    // included, works on the copy. With the entry gone, the same add-on can be requested again.
    ui::AddOnListEntry row = *flying;
    addOnDownloads.erase(flying);
    std::string archive = archivePathOf(row.name);
    auto setState = [&](int newState, std::string const& note) {
        if (data.addOnBrowser)
            data.addOnBrowser->setAddOnState(row.id, newState, note);
    };
    if (!result.ok) {
        // Whatever part had arrived is deleted, and the row goes back to state 0 so that it can be
        // tried again.
        removeArchive(archive);
        error("Couldn't download the add-on " + escapeForLog(row.name) + ": " + escapeForLog(result.error));
        setState(0, "Couldn't download it: " + result.error);
        return;
    }
    // An archive that cannot be checked is not unpacked: its "server.lua" would run in the next
    // game hosted here.
    if (row.sha256.empty()) {
        removeArchive(archive);
        error("The add-on " + escapeForLog(row.name) + " has no checksum in its listing, not unpacking it");
        setState(0, "The listing gave no checksum, so it wasn't unpacked.");
        return;
    }
    // Checked before unpacking, so nothing of a damaged or exchanged archive gets into the add-on
    // folder. Both sides are hex text, and catalogueRow has already brought the listed one to
    // lower case.
    if (hashFile(archive) != row.sha256) {
        removeArchive(archive);
        error("The add-on " + escapeForLog(row.name) + " didn't match its listing, not unpacking it");
        setState(0, "What arrived didn't match the listing, so it wasn't unpacked. Try again.");
        return;
    }
    std::string reason;
    bool hasShapes = false;
    if (!content::installDownloadedAddOn(row.name, archive, reason, hasShapes)) {
        removeArchive(archive);
        error("Couldn't install the add-on " + escapeForLog(row.name) + ": " + escapeForLog(reason));
        // Something may be on disk in spite of the failure, such as a folder from before, so the
        // state is asked from the disk and not assumed to be 0.
        setState(addOnPresent(row.name) ? 2 : 0, "Couldn't install it: " + reason);
        return;
    }
    info("Downloaded the add-on " + escapeForLog(row.name) + " into Add-ons/" + escapeForLog(row.name));
    std::vector<std::string> enabled, missing;
    // Runs after the install and fills two lists: required add-ons that were switched on, and
    // those the player doesn't have. Each adds a sentence to the note only if it isn't empty.
    content::enableAddOnRequirementsInList(row.name, enabled, missing);
    std::string note = hasShapes ? "Installed. Its bricks can be built with once the game has been restarted."
                                 : "Installed, and on for the next game you start.";
    if (!enabled.empty())
        note += " " + content::requiredAddOnsEnabledNote(enabled.size());
    if (!missing.empty())
        note += " It also needs " + content::addOnNameList(missing) + ", which you don't have yet.";
    setState(2, note);
}

} // namespace qvl::client
