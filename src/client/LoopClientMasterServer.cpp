/*
 * Carries the client's dealings with the master server: login, keys, server list, game updates,
 * add-ons and forum. Requests go out through data.masterServer, and their answers are picked up by
 * updateMasterServer, which has to be called again and again for anything to move on. One answer
 * often starts the next request, as when a login leads to a playing key and that key to a join put
 * off earlier. What must last between calls sits in `own`, `joinFlow` and `hostingFlow`, such as
 * the update plan, the add-on downloads under way and the joins or games waiting for a key.
 */
#include "client/LoopClient.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "content/AddOns.h"
#include "core/Crypto.h"
#include "core/ExecutableArguments.h"
#include "core/Logger.h"
#include "core/SettingManager.h"
#include "core/StringFunctions.h"
#include "online/MasterServer.h"
#include "online/Updater.h"
#include "ui/AddOnBrowser.h"
#include "ui/ForumWindow.h"
#include "ui/HostGameWindow.h"
#include "ui/LoginWindow.h"
#include "ui/MainMenu.h"
#include "ui/ServerBrowser.h"
#include "ui/UpdateWindow.h"

namespace qvl::client {

namespace {

// The upper limit for stored account and key ids. It's handed over as a float, and 2000000000 is a
// multiple of 128, the float step at that size, so it converts exactly; INT_MAX would round up to
// 2147483648, which no int holds.
constexpr int largestAccountNumber = 2000000000;
// The most catalogue pages one fetch gathers.
constexpr int lastCataloguePage = 50;

// startAddOnDownload sends the download to this path and the DownloadAddOn case works it out again
// from the row's name, so both have to go through here. The ending keeps the archive apart from
// the add-on's own "Add-ons/" + name.
std::string archivePathOf(std::string const& name) { return "Add-ons/" + name + ".zip.download"; }

// Anything at "Add-ons/" + name, a folder or a file; an error while asking counts as nothing.
bool addOnPresent(std::string const& name) {
    std::error_code problem;
    return std::filesystem::exists(std::filesystem::path("Add-ons") / name, problem) && !problem;
}

// A failure is ignored, as the archive may not exist when a download broke off early.
void removeArchive(std::string const& path) {
    std::error_code problem;
    std::filesystem::remove(path, problem);
}

void writeState(SettingManager& state) {
    if (!state.exportToFile("Config/state.txt"))
        error("Couldn't write Config/state.txt");
}

// The staging check of the update's files: the test's stand-in when one is set.
bool finishStaging(LoopClient::Own const& own, std::string& reason) {
    return own.finishStagedUpdate ? own.finishStagedUpdate(own.updatePlan, reason)
                                  : online::finishStagedUpdate(own.updatePlan, reason);
}

// Only these two codes count as the server turning the login down. Any other failure, such as no
// connection, says nothing about the login, so callers keep it.
bool loginRefused(online::MasterResult const& result) {
    return result.errorCode == "unauthenticated" || result.errorCode == "forbidden";
}

} // namespace

// Serves what the windows have asked for first, then goes through the finished results. A request
// started inside a case is answered in a later call, so no case may count on its outcome straight
// away.
void LoopClient::updateMasterServer(ExecutableArguments& arguments, std::shared_ptr<SettingManager> settings) {
    if (!data.masterServer)
        return;
    online::MasterServer& master = *data.masterServer;

    if (data.updateWindow && data.updateWindow->takeUpdateRequest()) {
        data.updateWindow->setProgress(0, 0, 0);
        // The address was stored by the FetchLatestVersion case, which also offered the update.
        master.fetchUpdateManifest(own.updateManifestUrl);
    }
    if (data.updateWindow && data.updateWindow->takeRestartRequest()) {
        // The finished results stay queued: the program ends this frame.
        info("Restarting to put the update in place");
        // A running connection is closed properly before `running` ends the program; in the menu
        // there is none to leave.
        if (arguments.connectionStage != ConnectionStage::menu)
            leaveServer(arguments);
        arguments.relaunch = true;
        arguments.running = false;
        return;
    }
    std::string loginName, loginPassword;
    if (data.loginWindow && data.loginWindow->takeLoginRequest(loginName, loginPassword)) {
        data.loginWindow->note.clear();
        // Stays set until the LogIn result clears it, whether the login worked or not.
        data.loginWindow->busy = true;
        master.logIn(loginName, loginPassword);
    }

    SettingManager* state = data.stateFile.get();
    // Without a state file the value is dropped and the rest carries on, so the login then lasts
    // only for this run.
    auto storeString = [&](std::string const& path, std::string const& value) {
        if (state)
            state->addString(path, value, true, "");
    };
    auto storeInt = [&](std::string const& path, int value) {
        if (state)
            state->addInt(path, value, true, "", 0, static_cast<float>(largestAccountNumber));
    };
    // Joins only from the menu or its demo: a key can arrive late, and must not pull the player
    // out of a game entered meanwhile.
    auto rejoinLastServer = [&] {
        if (arguments.connectionStage == ConnectionStage::menu || data.inMenuDemo)
            joinFlow.connectToServer(joinFlow.lastServer.host, joinFlow.lastServer.port, joinFlow.lastServer.name,
                                     joinFlow.lastServer.password, arguments, settings, false);
    };

    for (online::MasterResult const& result : master.takeResults()) {
        switch (result.kind) {
        case online::MasterResult::LogIn:
            if (data.loginWindow) {
                // Done ahead of the success check, so a refused login frees the window as well.
                data.loginWindow->busy = false;
                data.loginWindow->forgetPassword();
            }
            if (!result.ok) {
                if (data.loginWindow)
                    data.loginWindow->note = result.error;
                // Text from the server passes through escapeForLog on its way into the log, while
                // the window gets it as it came. Keep to that in new messages.
                error("Could not log in: " + escapeForLog(result.error));
                break;
            }
            info("Logged into the master server as " + escapeForLog(result.username));
            if (data.mainMenu)
                data.mainMenu->welcomeName = result.username;
            if (data.loginWindow)
                data.loginWindow->close();
            storeString("account/token", result.token);
            storeString("account/username", result.username);
            storeInt("account/userid", result.userId);
            if (state)
                writeState(*state);
            // A new login asks for a playing key even when one is stored, unlike the token check
            // below. The hosting key is kept if there is one, which requestHostingKey checks
            // itself.
            master.requestPlayingKey(result.token);
            requestHostingKey(settings, result.token);
            break;

        case online::MasterResult::CheckToken:
            if (result.ok) {
                if (data.mainMenu)
                    data.mainMenu->welcomeName = result.username;
                storeString("account/username", result.username);
                storeInt("account/userid", result.userId);
                if (state)
                    writeState(*state);
                // With no state file there's nowhere to find an earlier key, so one is asked for
                // each time.
                if (!state || !state->getPreference("account/playingkey"))
                    master.requestPlayingKey(result.token);
                requestHostingKey(settings, result.token);
            } else if (loginRefused(result)) {
                info("The saved login isn't good any more, logging out");
                forgetAccount();
            } else {
                info("Couldn't check the saved login: " + escapeForLog(result.error));
            }
            break;

        case online::MasterResult::RequestPlayingKey:
            if (result.ok) {
                // Stored before the rejoin further down, so that the new attempt starts with the
                // new key already in the state.
                storeString("account/playingkey", result.playingKey);
                storeInt("account/keyid", result.keyId);
                storeString("account/keyexpires", result.expiresAt);
                if (state)
                    writeState(*state);
                info("Got a playing key, good until " + escapeForLog(result.expiresAt));
                if (joinFlow.joinAgain) {
                    // Cleared before joining, so that this can't wipe a value the new attempt
                    // sets, and a later key doesn't join a second time.
                    joinFlow.joinAgain = false;
                    rejoinLastServer();
                }
                break;
            }
            error("Couldn't get a playing key: " + escapeForLog(result.error));
            // Nobody is waiting to join, so the log line is enough.
            if (!joinFlow.joinAgain)
                break;
            // This branch leaves joinAgain as it is: once the player logs in again, the LogIn case
            // asks for a playing key, and that result makes the join.
            if (loginRefused(result)) {
                info("The saved login isn't good any more, asking for the password again");
                forgetAccount();
                if (data.mainMenu)
                    data.mainMenu->setConnectionNote("");
                if (data.loginWindow) {
                    data.loginWindow->openLogin(master.getBaseUrl());
                    data.loginWindow->note = "Your login has run out, log in again to join " +
                                             joinFlow.lastServer.host + ":" + std::to_string(joinFlow.lastServer.port) +
                                             ".";
                }
            } else {
                // The login itself wasn't refused, so the join is tried anyway, without a new key.
                // With joinAgain cleared, the next failed key request doesn't repeat it.
                joinFlow.joinAgain = false;
                rejoinLastServer();
            }
            break;

        case online::MasterResult::LogOut:
            if (!result.ok)
                info("Couldn't revoke the login on the master server: " + escapeForLog(result.error));
            break;

        case online::MasterResult::FetchServers: {
            if (!data.serverBrowser)
                break;
            if (!result.ok) {
                // Replaces the rows with none, and gives the error in place of the usual text for
                // an empty list.
                data.serverBrowser->setServerList({}, result.error);
                break;
            }
            std::vector<ui::ServerListEntry> rows;
            for (online::MasterListing const& listing : result.listings) {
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
                rows.push_back(std::move(row));
            }
            data.serverBrowser->setServerList(std::move(rows), "Nobody is hosting anything right now.");
            break;
        }

        case online::MasterResult::FetchServerDetail:
            // An answer can succeed and still hold no listing, and the lines below read
            // listings[0].
            if (!result.ok || result.listings.empty()) {
                info("Couldn't get that server's details: " + escapeForLog(result.error));
                break;
            }
            if (data.serverBrowser)
                data.serverBrowser->setServerPlayers(result.listings[0].id, result.listings[0].playerNames);
            // The picture is a request of its own, tagged with the server's id. The FetchThumbnail
            // case gets that id back as result.tag and uses it to say which server the picture
            // belongs to.
            if (!result.listings[0].thumbnailUrl.empty())
                master.fetchThumbnail(result.listings[0].thumbnailUrl, static_cast<unsigned>(result.listings[0].id));
            break;

        case online::MasterResult::FetchThumbnail:
            if (!result.ok)
                info("Couldn't fetch a server's picture: " + escapeForLog(result.error));
            else if (data.serverBrowser)
                data.serverBrowser->setServerThumbnail(static_cast<int>(result.tag), result.body);
            break;

        case online::MasterResult::CreateHostingKey: {
            // Taken and cleared before the success check. If a failure left it set, a hosting key
            // fetched later for another reason would start a game nobody is waiting for any more.
            bool gameWaiting = hostingFlow.hostAfterKey;
            hostingFlow.hostAfterKey = false;
            if (!result.ok) {
                error("Couldn't get a hosting key: " + escapeForLog(result.error));
                if (gameWaiting && data.hostGameWindow) {
                    data.hostGameWindow->busy = false;
                    data.hostGameWindow->note = "Couldn't get a hosting key: " + result.error +
                                                " Start the game silent instead, or try again.";
                }
                break;
            }
            // The setting's present label is handed back in, so that storing the key doesn't lose
            // it; a setting that didn't exist yet gets an empty one.
            PreferencePair const* existing = settings->getPreference("hosting/hostingkey");
            settings->addString("hosting/hostingkey", result.hostingKey, true,
                                existing ? existing->label : std::string());
            if (!settings->exportToFile("Config/settings.txt"))
                error("Couldn't write Config/settings.txt");
            info("Got a hosting key, so a game started here can be listed. It's in Config/settings.txt");
            // The key is already in `settings`, so the waiting game starts even when the file
            // couldn't be written.
            if (gameWaiting) {
                if (data.hostGameWindow) {
                    data.hostGameWindow->busy = false;
                    data.hostGameWindow->close();
                }
                hostingFlow.hostSinglePlayer(arguments, settings);
            }
            break;
        }

        case online::MasterResult::FetchLatestVersion:
            if (!result.ok) {
                info("Couldn't check for an update: " + escapeForLog(result.error));
            } else if (result.gameVersion > online::gameVersion) {
                info("Version " + escapeForLog(result.versionName) + " is out, this is " + std::to_string(online::gameVersion));
                // Starts from an empty plan, so no files of an earlier offer are left in it. Only
                // the name and the addresses are known now; the file list comes with the manifest,
                // once the player asks for the update.
                own.updatePlan = online::UpdatePlan();
                own.updatePlan.name = result.versionName;
                own.updatePlan.filesBaseUrl = result.filesUrl;
                own.updateManifestUrl = result.manifestUrl;
                if (data.updateWindow)
                    data.updateWindow->offer(result.versionName, result.gameVersion, online::gameVersion, result.notesUrl);
            } else {
                info("This is the newest version (" + std::to_string(online::gameVersion) + ")");
            }
            break;

        case online::MasterResult::FetchUpdateManifest: {
            if (!result.ok) {
                if (data.updateWindow)
                    data.updateWindow->setFailed(result.error);
                break;
            }
            // Worked out in a local plan that replaces own.updatePlan only on success. After a bad
            // manifest the offered name and base address are still there for another try.
            online::UpdatePlan plan;
            std::string reason;
            bool planned = own.planUpdate ? own.planUpdate(result.body, own.updatePlan.filesBaseUrl, plan, reason)
                                          : online::planUpdate(result.body, own.updatePlan.filesBaseUrl, plan, reason);
            if (!planned) {
                if (data.updateWindow)
                    data.updateWindow->setFailed(reason);
                break;
            }
            // The manifest may give no name, and the move below would then lose the one from the
            // offer.
            if (plan.name.empty())
                plan.name = own.updatePlan.name;
            own.updatePlan = std::move(plan);
            startUpdateDownloads();
            break;
        }

        case online::MasterResult::DownloadUpdateFile: {
            if (!result.ok) {
                // Later failures of the same download would only hide the first reason.
                if (!own.updateFailed && data.updateWindow)
                    data.updateWindow->setFailed(result.error);
                // Stays set until startUpdateDownloads begins a new round. Files that still arrive
                // are counted, but they no longer touch the window, so the reason stays on show.
                own.updateFailed = true;
                break;
            }
            // Only files that arrived are counted down, so a round with a failure never reaches
            // zero by its own results and isn't staged.
            own.updateFilesRemaining--;
            if (own.updateFailed)
                break;
            // With three files in the plan, the first to arrive leaves two remaining and reports 3
            // - 2 = 1 of 3.
            int files = static_cast<int>(own.updatePlan.files.size());
            if (data.updateWindow)
                data.updateWindow->setProgress(files - own.updateFilesRemaining, files,
                                               static_cast<long long>(own.updatePlan.totalBytes));
            if (own.updateFilesRemaining > 0)
                break;
            // Reached once, by the last file, because the staging check needs the whole set in
            // place.
            std::string reason;
            if (!finishStaging(own, reason)) {
                if (data.updateWindow)
                    data.updateWindow->setFailed(reason);
                break;
            }
            info("Version " + escapeForLog(own.updatePlan.name) + " is staged, it goes in when the game starts again");
            if (data.updateWindow)
                data.updateWindow->setReady();
            break;
        }

        case online::MasterResult::FetchAddOns: {
            if (!result.ok) {
                // Pages gathered before the failure are dropped too, so a partial catalogue isn't
                // shown as if it were whole.
                own.addOnList.clear();
                if (data.addOnBrowser)
                    data.addOnBrowser->setAddOns({}, "Couldn't get the add-ons: " + result.error);
                break;
            }
            for (online::MasterAddOn const& addOn : result.addOns) {
                ui::AddOnListEntry row;
                row.id = addOn.id;
                row.name = addOn.name;
                row.title = addOn.title;
                row.category = addOn.category;
                row.author = addOn.author;
                row.description = addOn.description;
                // A size above INT64_MAX would turn negative in the signed field, so it's capped
                // there first.
                row.size = static_cast<int64_t>(std::min<uint64_t>(addOn.size, INT64_MAX));
                // The checksum is later compared with hashFile's text character by character, so
                // capitals in the listing must not make a difference.
                row.sha256 = lowercase(addOn.sha256, false);
                row.downloads = addOn.downloads;
                row.addedAt = addOn.addedAt;
                row.downloadUrl = addOn.downloadUrl;
                // A hostile name never reaches the file system.
                row.state = content::isAddOnFolderName(addOn.name) && addOnPresent(addOn.name) ? 2 : 0;
                // In a row's state 0 means not here, 1 on its way and 2 present. This check comes
                // last so that a download under way wins over a copy that is already there.
                if (std::any_of(own.addOnDownloads.begin(), own.addOnDownloads.end(),
                                [&](ui::AddOnListEntry const& flying) { return flying.id == row.id; }))
                    row.state = 1;
                own.addOnList.push_back(std::move(row));
            }
            // Page 3 of 7 asks for page 4 and shows nothing yet. Of 80 pages, page 50 is the last
            // one taken, and the rows so far are shown. A page number below 1 also ends the fetch,
            // so an odd answer can't keep it going.
            if (result.page >= 1 && result.page < result.lastPage && result.page < lastCataloguePage) {
                master.fetchAddOns(result.page + 1);
                break;
            }
            if (data.addOnBrowser)
                data.addOnBrowser->setAddOns(std::move(own.addOnList), "The master server doesn't have any add-ons yet.");
            // A moved-from vector has no promised contents, and without a browser nothing was
            // moved at all; either way the next fetch must start empty.
            own.addOnList.clear();
            break;
        }

        case online::MasterResult::DownloadAddOn: {
            auto flying = std::find_if(own.addOnDownloads.begin(), own.addOnDownloads.end(),
                                       [&](ui::AddOnListEntry const& row) { return row.id == static_cast<int>(result.tag); });
            // The tag is the row id that startAddOnDownload sent along. A result that fits no
            // download under way is ignored.
            if (flying == own.addOnDownloads.end())
                break;
            // Copied because the erase destroys the entry, and the name, id and checksum are
            // needed to the end of the case. Erasing before the outcome is known lets the player
            // try again after any failure.
            ui::AddOnListEntry row = *flying;
            own.addOnDownloads.erase(flying);
            std::string archive = archivePathOf(row.name);
            auto setState = [&](int newState, std::string const& note) {
                if (data.addOnBrowser)
                    data.addOnBrowser->setAddOnState(row.id, newState, note);
            };
            if (!result.ok) {
                removeArchive(archive);
                error("Couldn't download the add-on " + escapeForLog(row.name) + ": " + escapeForLog(result.error));
                setState(0, "Couldn't download it: " + result.error);
                break;
            }
            // An archive that cannot be checked is not unpacked: its "server.lua" would run in
            // the next game hosted here.
            if (row.sha256.empty()) {
                removeArchive(archive);
                error("The add-on " + escapeForLog(row.name) + " has no checksum in its listing, not unpacking it");
                setState(0, "The listing gave no checksum, so it wasn't unpacked.");
                break;
            }
            // The file on disk is hashed, since that is what gets unpacked, and this has to come
            // before the install.
            if (hashFile(archive) != row.sha256) {
                removeArchive(archive);
                error("The add-on " + escapeForLog(row.name) + " didn't match its listing, not unpacking it");
                setState(0, "What arrived didn't match the listing, so it wasn't unpacked. Try again.");
                break;
            }
            std::string reason;
            bool hasShapes = false;
            if (!content::installDownloadedAddOn(row.name, archive, reason, hasShapes)) {
                removeArchive(archive);
                error("Couldn't install the add-on " + escapeForLog(row.name) + ": " + escapeForLog(reason));
                // A failed install may leave an earlier copy in place, so the state follows what
                // is on disk now.
                setState(addOnPresent(row.name) ? 2 : 0, "Couldn't install it: " + reason);
                break;
            }
            info("Downloaded the add-on " + escapeForLog(row.name) + " into Add-ons/" + escapeForLog(row.name));
            std::vector<std::string> enabled, missing;
            // Both lists only add to the note. A requirement that is missing doesn't undo the
            // install, and the row still ends in state 2.
            content::enableAddOnRequirementsInList(row.name, enabled, missing);
            std::string note = hasShapes ? "Installed. Its bricks can be built with once the game has been restarted."
                                         : "Installed, and on for the next game you start.";
            if (!enabled.empty())
                note += " " + content::requiredAddOnsEnabledNote(enabled.size());
            if (!missing.empty())
                note += " It also needs " + content::addOnNameList(missing) + ", which you don't have yet.";
            setState(2, note);
            break;
        }

        // Failures are passed on as well, so the window has to look at the result itself.
        case online::MasterResult::FetchForumSections:
        case online::MasterResult::FetchForumThreads:
        case online::MasterResult::FetchForumThread:
            if (data.forumWindow)
                data.forumWindow->takeResult(result);
            break;

        case online::MasterResult::PostForum:
            // Narrower than loginRefused: a "forbidden" post can mean that this account may not
            // write there, which is no reason to forget the login.
            if (result.errorCode == "unauthenticated") {
                info("The saved login isn't good any more, forgetting it");
                forgetAccount();
            }
            if (data.forumWindow)
                data.forumWindow->takeResult(result);
            break;

        default: // a server's own requests and unknown kinds
            break;
        }
    }
}

// Does nothing unless there is a server address, a token and settings to keep the key in. The
// answer comes back as a CreateHostingKey result, which stores the key and starts a game if one is
// waiting for it.
void LoopClient::requestHostingKey(std::shared_ptr<SettingManager> settings, std::string const& token) {
    if (!data.masterServer || !data.masterServer->hasBaseUrl() || token.empty() || !settings)
        return;
    // A key is asked for once and then kept.
    if (!settings->getString("hosting/hostingkey").empty())
        return;
    // The key is labelled with the name set for the server, or with a fixed one when that is
    // empty.
    std::string label = settings->getString("hosting/servername");
    if (label.empty())
        label = "Quorvale Server";
    info("Asking " + data.masterServer->getBaseUrl() + " for a hosting key, so a game started here can be listed");
    data.masterServer->createHostingKey(token, label);
}

// Asks for the first page only; the FetchAddOns case requests the others one by one and shows the
// list when the last is in.
void LoopClient::fetchAddOnList() {
    if (data.masterServer && data.masterServer->hasBaseUrl()) {
        // Rows left from a fetch that hasn't finished would otherwise be listed twice.
        own.addOnList.clear();
        if (data.addOnBrowser)
            data.addOnBrowser->statusText = "Asking " + data.masterServer->getBaseUrl() + " what add-ons it has...";
        data.masterServer->fetchAddOns(1);
        return;
    }
    if (data.addOnBrowser)
        data.addOnBrowser->setAddOns({}, "No master server is set, see the Networking settings.");
}

void LoopClient::startAddOnDownload(ui::AddOnListEntry const& row) {
    if (!data.masterServer)
        return;
    // One download for each id: the result is matched by id alone, and two downloads of the same
    // add-on would write to the same archive.
    if (std::any_of(own.addOnDownloads.begin(), own.addOnDownloads.end(),
                    [&](ui::AddOnListEntry const& flying) { return flying.id == row.id; }))
        return;
    // The name becomes a path: only a plain folder name may.
    if (!content::isAddOnFolderName(row.name))
        return;
    // Recorded before the request goes out, so that the result finds its row. The copy also holds
    // the checksum the archive is tested against, even if the list is fetched again meanwhile.
    own.addOnDownloads.push_back(row);
    if (data.addOnBrowser)
        data.addOnBrowser->setAddOnState(row.id, 1, "");
    data.masterServer->downloadAddOn(row.downloadUrl, archivePathOf(row.name), static_cast<unsigned>(row.id));
}

// Begins a round of downloads for own.updatePlan, which must be complete by now. The
// DownloadUpdateFile case counts the results down and stages the update after the last one.
void LoopClient::startUpdateDownloads() {
    own.updateFailed = false;
    own.updateFilesRemaining = static_cast<int32_t>(own.updatePlan.files.size());
    // With nothing to download no result would ever arrive to set off the staging, so it's done
    // here.
    if (own.updatePlan.files.empty()) {
        std::string reason;
        bool staged = finishStaging(own, reason);
        if (data.updateWindow) {
            if (staged)
                data.updateWindow->setReady();
            else
                data.updateWindow->setFailed(reason);
        }
        return;
    }
    if (data.updateWindow)
        data.updateWindow->setProgress(0, own.updateFilesRemaining, static_cast<long long>(own.updatePlan.totalBytes));
    if (!data.masterServer)
        return;
    // The files are requested together and may arrive in any order, since the results are only
    // counted. The tag is the file's index in the plan.
    for (size_t index = 0; index < own.updatePlan.files.size(); index++) {
        online::UpdateFile const& file = own.updatePlan.files[index];
        data.masterServer->downloadUpdateFile(online::updateFileUrl(own.updatePlan, file), online::stagedPathFor(file.path),
                                              static_cast<unsigned>(index));
    }
}

} // namespace qvl::client
