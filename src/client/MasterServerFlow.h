#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "online/Updater.h"
#include "ui/AddOnBrowser.h"

namespace qvl {
class SettingManager;
struct ExecutableArguments;
} // namespace qvl
namespace qvl::online {
struct MasterResult;
}
namespace qvl::ui {
class ForumWindow;
}

namespace qvl::client {

struct ClientProgramData;
class HostingFlow;
class JoinFlow;

// The client's side of the master server: what the menus ask of it (server lists, the add-on
// catalogue and its downloads, the forum, the game update, a hosting key) and its finished answers,
// taken once a frame and handed to the windows that wait for them. It owns the catalogue being
// gathered, the add-on downloads in flight and the update being fetched; the account's login, keys
// and rejoining act through the join and hosting flows and the loop's actions.
class MasterServerFlow {
public:
    // The most catalogue pages one fetch gathers.
    static constexpr int lastCataloguePage = 50;

    // What the loop does when an answer asks: leave the current game (a restart for the update),
    // forget the account's login (the master server refused it).
    struct LoopActions {
        std::function<void(ExecutableArguments&)> leaveServer;
        std::function<void()> forgetAccount;
    };

    // `join` rejoins the last server once a key came; `hosting` starts the game that waited for
    // one.
    MasterServerFlow(ClientProgramData& data, JoinFlow& join, HostingFlow& hosting, LoopActions actions);
    MasterServerFlow(MasterServerFlow const&) = delete;
    MasterServerFlow& operator=(MasterServerFlow const&) = delete;

    // Once a frame: the update and login windows' requests, then the master server's finished
    // results (logins, keys, server lists, add-ons, updates, the forum). A restart asked for in
    // the update window ends the program this frame and leaves the results queued.
    void update(ExecutableArguments& arguments, std::shared_ptr<SettingManager> settings);

    // Asks once for a key that lists a game hosted here; nothing while one is kept.
    void requestHostingKey(std::shared_ptr<SettingManager> settings, std::string const& token);
    // Asks for the listed games; without a master server the browser says so.
    void fetchServerList();
    // Starts gathering the add-on catalogue, page by page.
    void fetchAddOnList();
    // Downloads one catalogue row's archive; a row already in flight or with a bad name is ignored.
    void startAddOnDownload(ui::AddOnListEntry const& row);
    // The forum window's queued requests; without a master server the window says so.
    void passForumRequests(ui::ForumWindow& forum);
    // Queues every file of the update plan, or finishes at once when there is none.
    void startUpdateDownloads();

    // The catalogue rows whose archives are downloading.
    std::vector<ui::AddOnListEntry> const& addOnDownloadsInFlight() const { return addOnDownloads; }

    // The updater's manifest reader and staging check; the real ones unless a test sets its own.
    std::function<bool(std::string const&, std::string const&, online::UpdatePlan&, std::string&)> planUpdate;
    std::function<bool(online::UpdatePlan const&, std::string&)> finishStagedUpdate;

private:
    // The update window's download and restart buttons and the login window's request; true
    // when the program restarts.
    bool takeWindowRequests(ExecutableArguments& arguments);
    void take(online::MasterResult const& result, ExecutableArguments& arguments,
              std::shared_ptr<SettingManager> const& settings);

    // The account.
    void takeLogIn(online::MasterResult const& result, std::shared_ptr<SettingManager> const& settings);
    void takeTokenCheck(online::MasterResult const& result, std::shared_ptr<SettingManager> const& settings);
    void takePlayingKey(online::MasterResult const& result, ExecutableArguments& arguments,
                        std::shared_ptr<SettingManager> const& settings);
    void takeHostingKey(online::MasterResult const& result, ExecutableArguments& arguments,
                        std::shared_ptr<SettingManager> const& settings);
    // Joins the last server again once a key came, unless a game other than the menu demo is on.
    void rejoinLastServer(ExecutableArguments& arguments, std::shared_ptr<SettingManager> const& settings);

    // The server browser.
    void takeServerList(online::MasterResult const& result);
    void takeServerDetail(online::MasterResult const& result);

    // The game update.
    void takeLatestVersion(online::MasterResult const& result);
    void takeUpdateManifest(online::MasterResult const& result);
    void takeUpdateFile(online::MasterResult const& result);
    // The staging check of the update's files: the test's stand-in when one is set.
    bool finishStaging(std::string& reason) const;

    // The add-on catalogue.
    void takeAddOnPage(online::MasterResult const& result);
    void takeAddOnDownload(online::MasterResult const& result);

    ClientProgramData& data;
    JoinFlow& join;
    HostingFlow& hosting;
    LoopActions actions;
    std::vector<ui::AddOnListEntry> addOnList;      // the catalogue pages gathered so far
    std::vector<ui::AddOnListEntry> addOnDownloads; // the rows whose archives are in flight
    online::UpdatePlan updatePlan;
    std::string updateManifestUrl;
    int32_t updateFilesRemaining = 0;
    bool updateFailed = false;
};

} // namespace qvl::client
