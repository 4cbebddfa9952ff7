#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qvl {
class SettingManager;
struct ExecutableArguments;
} // namespace qvl
namespace qvl::content {
struct AddOnListing;
}
namespace qvl::server {
class LoopServer;
}

namespace qvl::client {

class Client;
struct ClientProgramData;
class JoinFlow;

// A server in the client's own process: a hosted game (single player or for others) and the
// private menu demo behind the main menu. The server ticks on the client's thread, first in each
// frame (`tick`); the join flow joins it like any other. Leaving a game deletes it, after the
// connection to it.
class HostingFlow {
public:
    // What the loop does when hosting asks: leave the current game, read the decal array again
    // (the prints that are on changed).
    struct LoopActions {
        std::function<void(ExecutableArguments&)> leaveServer;
        std::function<void(SettingManager const&)> loadDecalArray;
    };

    // `hostedServer` is the loop's, beside the connection (`client`) that `join` makes to it.
    HostingFlow(ClientProgramData& data, std::unique_ptr<server::LoopServer>& hostedServer,
                std::unique_ptr<client::Client> const& client, JoinFlow& join, LoopActions actions);
    HostingFlow(HostingFlow const&) = delete;
    HostingFlow& operator=(HostingFlow const&) = delete;

    // Starts a server with "serverstart.lua" on the hosting port in this process and joins it; a
    // server that does not start, or cannot be joined, is deleted.
    void hostSinglePlayer(ExecutableArguments& arguments, std::shared_ptr<SettingManager> settings);
    // Keeps the host-game window's choices in the settings, then hosts (for a listed game without
    // a hosting key, once the master server gave one: `hostAfterKey`).
    void startHostedGame(std::string const& serverName, int port, std::string const& password, bool listServer,
                         bool customDecals, std::string const& terrain,
                         std::vector<content::AddOnListing> const& addOns, ExecutableArguments& arguments,
                         std::shared_ptr<SettingManager> settings);
    // The private scene behind the main menu ("menudemo.lua"
    // on port 8764, `menuDemoPort`), when it is due.
    void startMenuDemo(ExecutableArguments& arguments, std::shared_ptr<SettingManager> settings);
    // One tick of the hosted server, if there is one. Its tick points the shared physics-world
    // pointer at its own world, so it is pointed back at the client's afterwards.
    void tick(float elapsedMs, ExecutableArguments& arguments, std::shared_ptr<SettingManager> settings);

    // Single player, hosting, the menu demo; held by the loop beside the connection, which goes
    // first.
    std::unique_ptr<server::LoopServer>& hostedServer;
    bool menuDemoStarted = false;
    // The menu demo's port: the game's fixed one, unless a test gives its demo a free port so
    // that tests running side by side do not fight over it.
    int menuDemoPort = 8764;
    bool addOnsChanged = false; // the add-ons that are on changed: the next hosted game reloads types
    bool hostAfterKey = false;  // a listed game waits for the master server's hosting key

private:
    ClientProgramData& data;
    std::unique_ptr<client::Client> const& client;
    JoinFlow& join;
    LoopActions actions;
};

} // namespace qvl::client
